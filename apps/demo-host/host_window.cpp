#include "host_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>

#include "ferrymark/exchange/task_record.h"
#include "ferrymark/exchange/task_string.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::demo {
namespace {

QString Readable(QString text) {
  return text.isEmpty() ? QStringLiteral("(empty)") : text.replace(QStringLiteral("\r\n"), " / ");
}

}  // namespace

HostWindow::HostWindow(const ObjectFactory& factory, const Locale& locale, const Clock& clock,
                       QWidget* parent)
    : QMainWindow(parent),
      factory_(factory),
      locale_(locale),
      clock_(clock),
      table_(new QTableWidget(0, exchange::kFieldsPerTask)),
      log_(new QPlainTextEdit),
      controlSlot_(new QVBoxLayout) {
  setWindowTitle(QStringLiteral("Corvanta task list (Ferrymark demo host)"));

  QStringList headers;
  for (const char* name : FieldNames()) headers << QString::fromLatin1(name);
  table_->setHorizontalHeaderLabels(headers);
  table_->verticalHeader()->setVisible(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  connect(table_, &QTableWidget::cellChanged, this, &HostWindow::StampModified);

  auto* addButton = new QPushButton(QStringLiteral("Add task"));
  auto* removeButton = new QPushButton(QStringLiteral("Remove task"));
  auto* newControlButton = new QPushButton(QStringLiteral("New control"));
  newControlButton->setObjectName(QStringLiteral("newControl"));
  newControlButton->setToolTip(QStringLiteral("A control syncs once; place a fresh one"));
  connect(addButton, &QPushButton::clicked, this, &HostWindow::AddRow);
  connect(removeButton, &QPushButton::clicked, this, &HostWindow::RemoveSelectedRows);
  connect(newControlButton, &QPushButton::clicked, this, &HostWindow::PlaceNewControl);

  auto* side = new QVBoxLayout;
  side->addLayout(controlSlot_);
  side->addSpacing(12);
  side->addWidget(addButton);
  side->addWidget(removeButton);
  side->addWidget(newControlButton);
  side->addStretch();

  auto* upper = new QHBoxLayout;
  upper->addWidget(table_, 1);
  upper->addLayout(side);

  log_->setReadOnly(true);
  log_->setMaximumBlockCount(1000);
  log_->setFixedHeight(150);

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->addLayout(upper, 1);
  layout->addWidget(log_);
  setCentralWidget(central);

  PlaceNewControl();
}

void HostWindow::PlaceNewControl() {
  if (control_ != nullptr) {
    controlSlot_->removeWidget(control_);
    control_->deleteLater();
  }
  control_ = new qt::FerrymarkWidget(factory_, locale_, clock_);
  controlSlot_->addWidget(control_);
  connect(control_, &qt::FerrymarkWidget::StartSync, this, &HostWindow::OnStartSync,
          Qt::DirectConnection);
  connect(control_, &qt::FerrymarkWidget::RanOnce, this, &HostWindow::OnRanOnce,
          Qt::DirectConnection);
  connect(control_, &qt::FerrymarkWidget::GotError, this, &HostWindow::OnGotError,
          Qt::DirectConnection);
  connect(control_, &qt::FerrymarkWidget::PropertyChanged, this,
          [this](const QString& name) { Log(QStringLiteral("property changed: ") + name); });
  if (control_->OutlookLoadFailed()) {
    Log(QStringLiteral("the control could not open its store and stays inert"));
  } else {
    Log(QStringLiteral("control placed: ready to sync"));
  }
}

void HostWindow::SetRows(const std::vector<HostRow>& rows) {
  filling_ = true;
  table_->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    for (int column = 0; column < table_->columnCount(); ++column) {
      const std::string& text =
          rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      table_->setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
    }
  }
  table_->resizeColumnsToContents();
  filling_ = false;
}

std::vector<HostRow> HostWindow::Rows() const {
  std::vector<HostRow> rows(static_cast<std::size_t>(table_->rowCount()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    for (int column = 0; column < table_->columnCount(); ++column) {
      const QTableWidgetItem* item = table_->item(row, column);
      if (item != nullptr) {
        rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
            item->text().toStdString();
      }
    }
  }
  return rows;
}

void HostWindow::Log(const QString& line) {
  log_->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss  ")) + line);
}

void HostWindow::AddRow() {
  std::vector<HostRow> rows = Rows();
  HostRow row;
  row[exchange::field::t_ID] = std::to_string(rows.size() + 1);
  row[exchange::field::p_ID] = "1";
  row[exchange::field::PC] = "0";
  row[exchange::field::ft_Date] = "0";
  row[exchange::field::stat] = "0";
  row[exchange::field::sen] = "0";
  row[exchange::field::c_Date] = locale_.Render(clock_.Now().DatePart());
  row[exchange::field::mod_Time] = locale_.Render(clock_.Now());
  rows.push_back(row);
  SetRows(rows);
}

void HostWindow::RemoveSelectedRows() {
  const QModelIndexList selected = table_->selectionModel()->selectedRows();
  std::vector<int> doomed;
  for (const QModelIndex& index : selected) doomed.push_back(index.row());
  std::sort(doomed.rbegin(), doomed.rend());
  for (const int row : doomed) table_->removeRow(row);
}

// A host keeps the time of its own last change; editing a task makes it the newer side.
void HostWindow::StampModified(int row, int column) {
  if (filling_ || column == exchange::field::mod_Time) return;
  filling_ = true;
  table_->setItem(row, exchange::field::mod_Time,
                  new QTableWidgetItem(QString::fromStdString(locale_.Render(clock_.Now()))));
  filling_ = false;
}

void HostWindow::OnStartSync() {
  const std::vector<HostRow> rows = Rows();
  control_->SetTasking(QString::fromStdString(exchange::TaskStringOf(rows)));
  Log(QStringLiteral("StartSync: handed over %1 task(s)").arg(rows.size()));
}

void HostWindow::OnRanOnce() {
  std::vector<HostRow> rows = Rows();
  try {
    const std::size_t applied =
        exchange::ApplyResultString(rows, control_->Tasking().toStdString());
    SetRows(rows);
    Log(QStringLiteral("RanOnce: %1 record(s) written back").arg(applied));
  } catch (const Error& e) {
    Log(QStringLiteral("RanOnce: the result was not written back: ") +
        QString::fromStdString(e.Description()));
  }
}

void HostWindow::OnGotError(QString& Error) {
  Log(QStringLiteral("GotError: ") + Readable(Error));
}

}  // namespace ferrymark::demo
