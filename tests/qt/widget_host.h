#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control_harness.h"
#include "ferrymark/qt/ferrymark_widget.h"

namespace ferrymark::qt::testing {

// Answers from a script and notes each box in the event log, so that the order of boxes and
// events shows in one list.
class LoggedBoxes final : public control::MessageBoxes {
 public:
  LoggedBoxes(ferrymark::testing::ScriptedBoxes& script, std::vector<std::string>& log)
      : script_(script), log_(log) {}
  void ShowOk(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;

 private:
  ferrymark::testing::ScriptedBoxes& script_;
  std::vector<std::string>& log_;
};

// What the user sees of the three elements.
struct Shown {
  bool buttonEnabled = false;
  bool barVisible = false;
  bool labelVisible = false;
  std::string caption;
  bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& shown, std::ostream* out);

inline const Shown kIdle{true, false, true, "Click to Sync"};
inline const Shown kPassRunning{true, true, false, "Click to Sync"};
inline const Shown kPassDone{false, false, true, "Sync Complete"};
inline const Shown kErrorReported{false, false, false, "Click to Sync"};

// A widget over the in-memory store (faults injectable), shown on the offscreen screen, its boxes
// scripted and its events logged as "StartSync", "RanOnce", "GotError: <text>", with "OK box" and
// "YesNo box".
class WidgetHost {
 public:
  WidgetHost();
  FerrymarkWidget& Create();
  // Creates the widget, sets Tasking, clicks the button as a user does.
  FerrymarkWidget& Sync(const std::string& tasking);

  QPushButton& Button() const;
  QProgressBar& Bar() const;
  QLabel& Label() const;
  Shown Seen() const;

  FixedClock clock{DateTime::At(2008, 3, 1, 10, 15)};
  Locale locale{"en_US"};
  ferrymark::testing::FaultyStore store{clock, locale};
  ObjectFactory factory;
  ferrymark::testing::ScriptedBoxes boxes;
  std::vector<std::string> events;
  LoggedBoxes loggedBoxes{boxes, events};
  std::unique_ptr<FerrymarkWidget> widget;
};

}  // namespace ferrymark::qt::testing
