#pragma once

#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <vector>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/qt/ferrymark_widget.h"
#include "ferrymark/stores/store.h"
#include "task_columns.h"

class QPlainTextEdit;
class QTableWidget;
class QVBoxLayout;

namespace ferrymark::demo {

// A small task manager that embeds the control as a host does: it hands over its tasks when a
// sync starts and applies the result to its list when the sync has run. The list is shown in
// words and edited in them; the rows keep the host's text, which is what the control receives.
// With a task file, the list is written there after each pass and when the window closes.
class HostWindow final : public QMainWindow {
 public:
  HostWindow(const ObjectFactory& factory, const Locale& locale, const Clock& clock,
             std::filesystem::path taskFile = {}, QWidget* parent = nullptr);

  void SetRows(const std::vector<HostRow>& rows);
  const std::vector<HostRow>& Rows() const { return rows_; }
  qt::FerrymarkWidget& Control() { return *control_; }
  void Log(const QString& line);
  // Logs what each pass wrote to the store.
  void ReportWritesOf(const stores::ItemStore& store) { store_ = &store; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // One control runs one pass; a new sync needs a new control, as placing it again would give.
  void PlaceNewControl();
  void ShowRows();
  void ShowCell(int row, int column);
  void AddRow();
  void RemoveSelectedRows();
  void TakeEdit(int row, int column);
  void SaveTaskFile();
  void OnStartSync();
  void OnRanOnce();
  void OnGotError(QString& Error);

  const ObjectFactory& factory_;
  const Locale& locale_;
  const Clock& clock_;
  std::filesystem::path taskFile_;
  std::vector<HostRow> rows_;
  QTableWidget* table_;
  QPlainTextEdit* log_;
  QVBoxLayout* controlSlot_;
  qt::FerrymarkWidget* control_ = nullptr;
  const stores::ItemStore* store_ = nullptr;
  // The store's counts when the pass started.
  stores::WriteCounts writesBefore_;
  // Set while the window itself writes cells, so only the user's edits count as changes.
  bool filling_ = false;
  // The list changed since it was last written to the task file.
  bool unsaved_ = false;
};

}  // namespace ferrymark::demo
