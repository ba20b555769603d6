#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "faulty_store.h"
#include "ferrymark/control/container.h"
#include "ferrymark/control/ferrymark.h"
#include "ferrymark/control/headless_view.h"
#include "ferrymark/control/message_boxes.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"

namespace ferrymark::testing {

// A container that records what the control tells it and raises events into hooks.
class RecordingContainer : public control::Container, public control::FerrymarkEvents {
 public:
  std::shared_ptr<control::Font> AmbientFont() override { return ambientFont; }
  void PropertyChanged(std::string_view propertyName) override {
    announced.emplace_back(propertyName);
  }
  control::FerrymarkEvents& Events() override { return *this; }

  void RanOnce() override;
  void StartSync() override;
  void GotError(std::string& Error) override;

  std::shared_ptr<control::Font> ambientFont = std::make_shared<control::Font>();
  std::vector<std::string> announced;
  // "RanOnce", "StartSync", "GotError: <text>", in order.
  std::vector<std::string> events;
  std::function<void()> onStartSync;
  std::function<void()> onRanOnce;
};

// Message boxes answered from a script. A Yes/No box with no answer left fails the test and
// answers No.
class ScriptedBoxes : public control::MessageBoxes {
 public:
  void ShowOk(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;

  std::deque<bool> answers;
  // "OK: <text>" and "YesNo: <text>", in order.
  std::vector<std::string> shown;
  std::function<void()> whileOkIsOpen;
};

// A host with its control, over the in-memory store with injectable faults, as a test drives it.
struct HostHarness {
  HostHarness();
  // Creates the control (its load step runs) and applies new-instance defaults.
  control::Ferrymark& Create();
  // A new control (one control runs one pass): sets Tasking, presses the button, returns
  // Tasking.
  std::string Sync(const std::string& tasking);

  FixedClock clock{DateTime::At(2008, 3, 1, 10, 15)};
  Locale locale{"en_US"};
  FaultyStore store{clock, locale};
  ObjectFactory factory;
  RecordingContainer container;
  ScriptedBoxes boxes;
  control::HeadlessView view;
  std::unique_ptr<control::Ferrymark> control;
};

}  // namespace ferrymark::testing
