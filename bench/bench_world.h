#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrymark/control/container.h"
#include "ferrymark/control/ferrymark.h"
#include "ferrymark/control/message_boxes.h"
#include "ferrymark/control/view.h"
#include "ferrymark/exchange/task_record.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/stores/memory/store.h"

// Large stores, task strings and controls for the benchmarks. Everything here is built outside
// the timed regions.
namespace ferrymark::bench {

// The record's t_ID is 16 bits wide, so identities above 32767 fail on read-back: beyond that
// many tasks the identities of a large host repeat.
inline constexpr int kHighestIdentity = 32767;
int IdentityOf(int task);

// The en_US locale, built once for the whole run.
const Locale& BenchLocale();

// The moment every benchmark store stands at; item and host times are spread after it.
DateTime StartOfRun();

enum class Scenario {
  // No host task links to an item: every one gets a new task item and appointment.
  AllNew,
  // Every host task links to a task item without due date, with equal times: nothing is written.
  LinkedNoWrite,
  // Every host task links to a task item and its appointment and is newer: both are rewritten.
  LinkedHostNewer,
};

// Draws like a screen: repaints only when the shown percentage, a visibility, the caption or the
// button's state changes.
class ScreenView final : public control::View {
 public:
  void ButtonChanged(const CommandButton& cmdSync) override;
  void ProgressChanged(const ProgressBar& SyncProgress) override;
  void LabelChanged(const Label& lblCaption) override;
  int Repaints() const { return repaints_; }

 private:
  int shownPercent_ = -1;
  bool barVisible_ = false;
  int repaints_ = 0;
};

class QuietContainer final : public control::Container, public control::FerrymarkEvents {
 public:
  std::shared_ptr<control::Font> AmbientFont() override { return font_; }
  void PropertyChanged(std::string_view) override {}
  control::FerrymarkEvents& Events() override { return *this; }
  void RanOnce() override { ++ranOnce; }
  void StartSync() override {}
  void GotError(std::string&) override { ++errors; }

  int ranOnce = 0;
  int errors = 0;

 private:
  std::shared_ptr<control::Font> font_ = std::make_shared<control::Font>();
};

// A prompt in a benchmark is a failure of its set-up: it is counted and answered No.
class CountingBoxes final : public control::MessageBoxes {
 public:
  void ShowOk(const std::string&) override { ++shown; }
  bool AskYesNo(const std::string& text) override {
    ++shown;
    lastPrompt = text;
    return false;
  }
  int shown = 0;
  std::string lastPrompt;
};

// Empty when a pass over the store went as the scenario of `count` tasks says: no box, one
// RanOnce, the records the scenario returns and the items it leaves; else what went wrong. Items
// another program changed since the store last wrote them are newer than their host tasks: the
// pass hands each back besides what the scenario returns.
std::string CheckPassOf(const control::Ferrymark& control, const CountingBoxes& boxes,
                        const QuietContainer& container, stores::memory::Store& store,
                        Scenario scenario, int count, int changedElsewhere = 0);

// A control over whatever store the factory's application opens, with the task string set:
// ready for one press.
std::unique_ptr<control::Ferrymark> NewReadyControl(QuietContainer& container,
                                                    const ObjectFactory& factory,
                                                    CountingBoxes& boxes, const Clock& clock,
                                                    ScreenView& view,
                                                    const std::string& taskString);

// A store filled for one scenario of `count` host tasks, with `count` task items and `count`
// appointments, and the host's task string.
class PassWorld {
 public:
  PassWorld(Scenario scenario, int count);

  // A new control over the store with the task string set: ready for one press.
  control::Ferrymark& NewControl();
  // Empty when the last pass went as the scenario says; else what went wrong.
  std::string CheckPass() {
    return CheckPassOf(*control, boxes, container, store, scenario, count);
  }

  Scenario scenario;
  int count;
  FixedClock clock{StartOfRun()};
  stores::memory::Store store{clock, BenchLocale()};
  ObjectFactory factory;
  QuietContainer container;
  CountingBoxes boxes;
  ScreenView view;
  std::string taskString;
  std::unique_ptr<control::Ferrymark> control;
};

// `count` task items and `count` appointments as the routines write them, with the identities
// and times the scenario's host tasks link to, loaded into the store.
void Fill(stores::memory::Store& store, Scenario scenario, int count);

// Every item of the store saved at the time it was last modified, in the store's order: what
// puts the filled items of a persistent store where it keeps them, as the passes that wrote
// them would have. The store's session must be open.
void SaveEveryItem(stores::memory::Store& store, FixedClock& clock);

// The host's task string for a scenario of `count` tasks.
std::string TaskStringOf(Scenario scenario, int count);

// Records like those a pass of the scenario returns.
std::vector<exchange::sTask> RecordsLike(Scenario scenario, int count);

}  // namespace ferrymark::bench
