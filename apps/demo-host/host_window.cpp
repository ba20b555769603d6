/*
 * Shows the host's tasks in an editable table and runs them through an embedded sync control. The
 * rows are the master copy: cells are drawn from them, and an edit is turned back into host text
 * and stored there before its cell is drawn again. A pass begins with StartSync, which hands the
 * control the rows as one task string, and ends with RanOnce, which applies the returned string to
 * the same rows, redraws and saves. The filling_ flag keeps the window's own cell writes from
 * counting as edits, and unsaved_ stands until a save succeeds.
 */
#include "host_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>

#include "ferrymark/exchange/task_file.h"
#include "ferrymark/exchange/task_record.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::demo {
namespace {

namespace field = exchange::field;

// Takes its text by value because replace() changes the string in place, and the caller's error
// text must stay as it was. "a\r\nb" becomes "a / b", one log line.
QString Readable(QString text) {
  return text.isEmpty() ? QStringLiteral("(empty)") : text.replace(QStringLiteral("\r\n"), " / ");
}

// Priority, recurrence and status are chosen from their words.
class ChoiceDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override {
    auto* box = new QComboBox(parent);
    box->addItems(ChoicesOf(index.column()));
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // The cell's text comes from Shown, which picks from the same ChoicesOf list, so the word is
    // found in the box.
    static_cast<QComboBox*>(editor)->setCurrentText(index.data().toString());
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    // Writes the word, not its code. The write raises cellChanged, and TakeEdit turns the word
    // into the code: "High" is stored as "2".
    model->setData(index, static_cast<QComboBox*>(editor)->currentText());
  }
};

}  // namespace

HostWindow::HostWindow(const ObjectFactory& factory, const Locale& locale, const Clock& clock,
                       std::filesystem::path taskFile, QWidget* parent)
    : QMainWindow(parent),
      factory_(factory),
      locale_(locale),
      clock_(clock),
      taskFile_(std::move(taskFile)),
      table_(new QTableWidget(0, exchange::kFieldsPerTask)),
      log_(new QPlainTextEdit),
      controlSlot_(new QVBoxLayout) {
  setWindowTitle(QStringLiteral("Corvanta task list (Ferrymark demo host)"));

  QStringList headers;
  for (int column = 0; column < exchange::kFieldsPerTask; ++column) {
    headers << ColumnTitle(column);
    if (KindOf(column) == ColumnKind::Choice) {
      // The table does not take ownership of a delegate set this way; as its parent it deletes it.
      table_->setItemDelegateForColumn(column, new ChoiceDelegate(table_));
    }
  }
  table_->setHorizontalHeaderLabels(headers);
  table_->verticalHeader()->setVisible(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  connect(table_, &QTableWidget::cellChanged, this, &HostWindow::TakeEdit);

  auto* addButton = new QPushButton(QStringLiteral("Add task"));
  auto* removeButton = new QPushButton(QStringLiteral("Remove task"));
  auto* newControlButton = new QPushButton(QStringLiteral("New control"));
  newControlButton->setObjectName(QStringLiteral("newControl"));
  newControlButton->setToolTip(QStringLiteral("A control syncs once; place a fresh one"));
  connect(addButton, &QPushButton::clicked, this, &HostWindow::AddRow);
  connect(removeButton, &QPushButton::clicked, this, &HostWindow::RemoveSelectedRows);
  connect(newControlButton, &QPushButton::clicked, this, &HostWindow::PlaceNewControl);

  auto* side = new QVBoxLayout;
  // A layout of its own for the control, so that PlaceNewControl can swap it and the buttons below
  // keep their places.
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
  // Null only on the first call, from the constructor. Later the old control is deleted by the
  // event loop, not here, so code of its own still on the stack does not lose its object.
  if (control_ != nullptr) {
    controlSlot_->removeWidget(control_);
    control_->deleteLater();
  }
  control_ = new qt::FerrymarkWidget(factory_, locale_, clock_);
  controlSlot_->addWidget(control_);
  // Direct connections run the slots inside the emit: the tasks are set before StartSync returns
  // to the control, and GotError's text, passed by reference, is still alive when it is read.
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

// Leaves unsaved_ alone: a list just loaded, or the samples of a first run, is not written at
// closing unless an edit or a pass came in between.
void HostWindow::SetRows(const std::vector<HostRow>& rows) {
  rows_ = rows;
  ShowRows();
}

void HostWindow::ShowRows() {
  filling_ = true;
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    for (int column = 0; column < table_->columnCount(); ++column) ShowCell(row, column);
  }
  table_->resizeColumnsToContents();
  filling_ = false;
}

void HostWindow::ShowCell(int row, int column) {
  // The old value is put back at the end, not plain false: within ShowRows the flag must stay set
  // for the cells still to come, while after TakeEdit it must be clear again.
  const bool filling = filling_;
  filling_ = true;
  const std::string& text = rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  QTableWidgetItem* item = table_->item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem;
    table_->setItem(row, column, item);
  }
  item->setText(Shown(column, text, locale_));
  switch (KindOf(column)) {
    case ColumnKind::Flag:
      // Without ItemIsEditable the user can toggle the box but not type into the cell.
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setCheckState(Checked(column, text) ? Qt::Checked : Qt::Unchecked);
      break;
    case ColumnKind::Stamp:
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      break;
    case ColumnKind::Date:
      item->setToolTip(QStringLiteral("A date as %1 writes it, e.g. %2; empty for none")
                           .arg(QString::fromStdString(locale_.Name()),
                                QString::fromStdString(locale_.Render(clock_.Now().DatePart()))));
      break;
    case ColumnKind::Text:
    case ColumnKind::Choice:
      break;
  }
  filling_ = filling;
}

void HostWindow::Log(const QString& line) {
  log_->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss  ")) + line);
}

void HostWindow::AddRow() {
  HostRow row;
  row[field::t_ID] = std::to_string(rows_.size() + 1);
  // These codes read as normal priority, nothing done, no firm due date, not started and not
  // private.
  row[field::p_ID] = "1";
  row[field::PC] = "0";
  row[field::ft_Date] = "0";
  row[field::stat] = "0";
  row[field::sen] = "0";
  row[field::c_Date] = locale_.Render(clock_.Now().DatePart());
  row[field::mod_Time] = locale_.Render(clock_.Now());
  rows_.push_back(row);
  unsaved_ = true;
  ShowRows();
}

void HostWindow::RemoveSelectedRows() {
  std::vector<int> doomed;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    doomed.push_back(index.row());
  }
  // Sorting through reverse iterators puts the highest row first, so an erase never shifts a row
  // still to be erased. With rows 1 and 3 selected, 3 goes first and 1 keeps its index; the other
  // way round, 3 would have become 2.
  std::sort(doomed.rbegin(), doomed.rend());
  for (const int row : doomed) rows_.erase(rows_.begin() + row);
  unsaved_ = unsaved_ || !doomed.empty();
  ShowRows();
}

// The cell the user changed, back in the host's form. A host keeps the time of its own last
// change, so a real change makes the task the newer side.
void HostWindow::TakeEdit(int row, int column) {
  // Drawing a cell raises cellChanged too; without this return each redraw would come back here as
  // an edit.
  if (filling_) return;
  const QTableWidgetItem* item = table_->item(row, column);
  std::string& stored = rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  std::optional<std::string> value;
  if (KindOf(column) == ColumnKind::Flag) {
    value = FlagText(item->checkState() == Qt::Checked);
  } else {
    value = HostForm(column, item->text(), locale_);
  }
  // No value means a date the locale does not read or a word not on the list; the row and its
  // change time stay as they are.
  if (!value) {
    Log(QStringLiteral("not taken: \"%1\" is no %2 value").arg(item->text(), ColumnTitle(column)));
  } else if (*value != stored) {
    stored = *value;
    rows_[static_cast<std::size_t>(row)][field::mod_Time] = locale_.Render(clock_.Now());
    unsaved_ = true;
    ShowCell(row, field::mod_Time);
  }
  // Runs in each case: a refused text gives way to the stored one, and a date typed with spaces
  // around it shows trimmed.
  ShowCell(row, column);
}

void HostWindow::SaveTaskFile() {
  // Without a task file the list lives in memory only.
  if (taskFile_.empty()) return;
  try {
    // A bare file name such as "tasks.txt" has no parent path, and there is no folder to create.
    if (taskFile_.has_parent_path()) std::filesystem::create_directories(taskFile_.parent_path());
    exchange::WriteTaskFile(taskFile_, rows_);
    // Cleared only after the write returned, so that after a failure closeEvent tries again.
    // Failures are logged here because exceptions must not travel through Qt's event handling.
    unsaved_ = false;
    Log(QStringLiteral("list saved to ") + QString::fromStdString(taskFile_.string()));
  } catch (const std::exception& e) {
    Log(QStringLiteral("the list was not saved: ") + QString::fromUtf8(e.what()));
  }
}

void HostWindow::closeEvent(QCloseEvent* event) {
  if (unsaved_) SaveTaskFile();
  QMainWindow::closeEvent(event);
}

void HostWindow::OnStartSync() {
  control_->SetTasking(QString::fromStdString(exchange::TaskStringOf(rows_)));
  Log(QStringLiteral("StartSync: handed over %1 task(s)").arg(rows_.size()));
  // The counts are kept so that OnRanOnce can log the difference, this pass's writes alone.
  if (store_) writesBefore_ = store_->Writes();
}

void HostWindow::OnRanOnce() {
  try {
    // Comes first because it can throw: then the redraw and the save are skipped, and the task
    // file keeps the list last written.
    const std::size_t applied =
        exchange::ApplyResultString(rows_, control_->Tasking().toStdString());
    ShowRows();
    Log(QStringLiteral("RanOnce: %1 record(s) written back").arg(applied));
    if (store_) {
      Log(QStringLiteral("store: ") +
          QString::fromStdString(stores::WriteSummary(store_->Writes() - writesBefore_)));
    }
    // Saves whatever unsaved_ says, even when no record was applied.
    SaveTaskFile();
  } catch (const Error& e) {
    Log(QStringLiteral("RanOnce: the result was not written back: ") +
        QString::fromStdString(e.Description()));
  }
}

void HostWindow::OnGotError(QString& Error) {
  Log(QStringLiteral("GotError: ") + Readable(Error));
}

}  // namespace ferrymark::demo
