#pragma once

#include <QMainWindow>
#include <QString>
#include <vector>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/qt/ferrymark_widget.h"
#include "host_tasks.h"

class QPlainTextEdit;
class QTableWidget;
class QVBoxLayout;

namespace ferrymark::demo {

// A small task list that embeds the control as a host does: it hands over its tasks when a
// sync starts, and writes the result back into its list when the sync has run.
class HostWindow final : public QMainWindow {
 public:
  HostWindow(const ObjectFactory& factory, const Locale& locale, const Clock& clock,
             QWidget* parent = nullptr);

  void SetRows(const std::vector<HostRow>& rows);
  std::vector<HostRow> Rows() const;
  qt::FerrymarkWidget& Control() { return *control_; }
  void Log(const QString& line);

 private:
  // One control runs one pass; a new sync needs a new control, as placing it again would give.
  void PlaceNewControl();
  void AddRow();
  void RemoveSelectedRows();
  void StampModified(int row, int column);
  void OnStartSync();
  void OnRanOnce();
  void OnGotError(QString& Error);

  const ObjectFactory& factory_;
  const Locale& locale_;
  const Clock& clock_;
  QTableWidget* table_;
  QPlainTextEdit* log_;
  QVBoxLayout* controlSlot_;
  qt::FerrymarkWidget* control_ = nullptr;
  // Set while the window itself writes cells, so only the user's edits stamp mod_Time.
  bool filling_ = false;
};

}  // namespace ferrymark::demo
