/*
 * Builds random stores from a seed and compares the store's indexed lookup with its lookup when
 * that switch is off. RunPass does this for a whole control pass: it fills a World, makes a host
 * task string from it, runs the pass while ChangesWhileRunning alters the store, and gathers what
 * is left into an Outcome. The second test flips the switch on a single World and compares lookups
 * between changes. Both rely on repeatability: random draws must not depend on the switch, or the
 * two sides would work on different data.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control_harness.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/objects.h"
#include "host_tasks.h"
#include "observed_store.h"
#include "sync/linked_items.h"

// The store's lookup of linked items against visiting the items one by one: over randomised
// stores (shared and fractional identities, items without one, identities of other types,
// deleted items, unsaved changes) and while the store changes under a running pass, both must
// find the same items, so whole passes leave the same result and the same store.
namespace ferrymark::sync {
namespace {

using namespace outlook;
using testing::ObservedStore;

const Locale& SharedLocale() {
  static const Locale locale("en_US");
  return locale;
}

// Repeats its sequence for a given seed. Each call makes a fresh distribution, so engine_ is the
// only state carried from draw to draw.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  bool Chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  // The vector must not be empty: its size less one is the upper bound, and a range of 0 to -1
  // breaks the distribution's precondition.
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(Between(0, static_cast<int>(from.size()) - 1))];
  }

 private:
  std::mt19937 engine_;
};

// The store of one run and everything it needs to run a control over it.
struct World {
  explicit World(bool indexed) {
    RegisterHelperClasses(factory);
    store.RegisterApplication(factory);
    store.SetIndexedLookup(indexed);
  }

  std::shared_ptr<OutlookItem> NewItem(bool task) {
    return store.Application()->CreateItem(task ? olTaskItem : olAppointmentItem);
  }
  std::vector<std::shared_ptr<OutlookItem>> FolderItems(bool tasks) const {
    std::vector<std::shared_ptr<OutlookItem>> items;
    if (tasks) {
      for (auto& item : store.TaskItems()) items.push_back(item);
    } else {
      for (auto& item : store.Appointments()) items.push_back(item);
    }
    return items;
  }

  FixedClock clock{DateTime::At(2008, 3, 1, 10, 15)};
  // Built from clock, so it must stay declared below it. Destruction runs the other way: held lets
  // go of its items before the store and clock are gone.
  ObservedStore store{clock, SharedLocale()};
  ObjectFactory factory;
  // Unsaved items kept alive, as a user's open but unsaved windows would be.
  std::vector<std::shared_ptr<OutlookItem>> held;
};

// An identity as items carry it: a few shared values, now and then under another type or a
// name in other letters; nothing at all on some items.
void GiveIdentity(OutlookItem& item, Random& random) {
  if (random.Chance(0.15)) return;
  const std::string name = random.Chance(0.1) ? "cvtaskid" : "CVTaskID";
  // Eight values for up to 14 items in a folder make shared identities common, so a lookup often
  // has several items to choose between.
  const int value = random.Between(-1, 6);
  if (random.Chance(0.05)) {
    item.UserProperties()->Add(name, olYesNo)->SetValue(value != 0);
  } else if (random.Chance(0.04)) {
    // The day is value + 2: -1 gives 1 March and 6 gives 8 March, so no value yields day 0.
    item.UserProperties()->Add(name, olDateTime)->SetValue(DateTime::At(2008, 3, 1 + value + 1));
  } else {
    item.UserProperties()->Add(name, olInteger)->SetValue(value);
  }
}

// Writes to the property Find gives, or adds an integer one, and fits the value to its type: a
// boolean for yes/no, an integer for anything else, dates included. It does not save, so callers
// choose whether the change stays pending.
void SetIdentity(OutlookItem& item, Random& random) {
  auto existing = item.UserProperties()->Find("CVTaskID");
  if (!existing) existing = item.UserProperties()->Add("CVTaskID", olInteger);
  existing->SetValue(existing->Type() == olYesNo ? Variant(random.Chance(0.5))
                                                 : Variant(random.Between(-1, 6)));
}

void Fill(World& world, Random& random) {
  for (const bool task : {true, false}) {
    const int count = random.Between(0, 14);
    for (int n = 0; n < count; ++n) {
      auto item = world.NewItem(task);
      item->SetSubject((task ? "task " : "appointment ") + std::to_string(n));
      GiveIdentity(*item, random);
      if (task && random.Chance(0.6)) {
        std::dynamic_pointer_cast<TaskItem>(item)->SetDueDate(DateTime::At(2008, 3, 10));
      }
      // Steps of 0, 60 or 120 seconds let neighbouring items share a modification time.
      world.clock.Advance(random.Between(0, 2) * 60);
      if (random.Chance(0.1)) {
        world.held.push_back(item);  // never saved: in no folder
        continue;
      }
      item->Save();
      if (random.Chance(0.1)) SetIdentity(*item, random);  // changed, not saved again
      if (random.Chance(0.08)) world.store.Delete(*item);
    }
  }
}

// Reads the items' modification times, so the world must be filled first. Keys are drawn with
// replacement, so one t_ID can occur twice in a string.
std::string HostTasks(const World& world, Random& random) {
  // Beside the identities items carry, -1 to 6, there are fractions, large numbers, text and
  // unusual spellings. 4294967299 is 2^32 + 3 and would pass for 3 if it were cut to 32 bits.
  const std::vector<std::string> keys{"0", "1",   "2",   "3",          "4",     "5",
                                      "6", "-1",  "2.5", "4294967299", "99999", "abc",
                                      "",  " 3 ", "1e0", "-0.5"};
  std::vector<std::string> times{"3/1/2008 10:15:00 AM", "3/1/2008 9:00:00 AM",
                                 "3/2/2008 8:00:00 AM"};
  for (bool tasks : {true, false}) {
    for (const auto& item : world.FolderItems(tasks)) {
      // Times taken from the items let a host task be exactly as old as a store item, which
      // unrelated times would seldom hit.
      times.push_back(SharedLocale().Render(item->LastModificationTime()));
    }
  }
  std::vector<testing::HostTask> hostTasks(static_cast<std::size_t>(random.Between(1, 12)));
  for (auto& task : hostTasks) {
    task.t_ID = random.Pick(keys);
    task.d_Date = random.Chance(0.3) ? "" : "3/12/2008";
    task.mod_Time = random.Chance(0.03) ? "soon" : random.Pick(times);
  }
  return testing::TaskString(hostTasks);
}

// Changes the store at the start of each host task, before its lookup, as a user working in the
// groupware client during a pass would.
class ChangesWhileRunning final : public control::View {
 public:
  ChangesWhileRunning(World& world, std::uint32_t seed) : world_(world), random_(seed) {}

  void ButtonChanged(const CommandButton&) override {}
  void LabelChanged(const Label&) override {}
  void ProgressChanged(const ProgressBar& bar) override {
    // Goes on only while the bar is visible and stands above 0 and at most at 50.5. The clock may
    // then move even if no change follows.
    if (!bar.Visible() || bar.Value() <= 0.0f || bar.Value() > 50.5f) return;
    world_.clock.Advance(random_.Between(0, 30));
    if (random_.Chance(0.5)) ChangeSomething();
  }

 private:
  // Draws one of five changes: an identity changed, an item deleted, a new item saved, a new item
  // held unsaved, or a held item changed. If there is nothing to pick from, the store stays as it
  // is.
  void ChangeSomething() {
    const bool tasks = random_.Chance(0.5);
    const auto items = world_.FolderItems(tasks);
    switch (random_.Between(0, 4)) {
      case 0:
        if (items.empty()) return;
        {
          const auto& item = random_.Pick(items);
          SetIdentity(*item, random_);
          if (random_.Chance(0.5)) item->Save();
        }
        return;
      case 1:
        if (!items.empty()) world_.store.Delete(*random_.Pick(items));
        return;
      case 2: {
        auto item = world_.NewItem(tasks);
        item->SetSubject("added while running");
        SetIdentity(*item, random_);
        item->Save();
        return;
      }
      case 3: {
        auto item = world_.NewItem(tasks);
        SetIdentity(*item, random_);
        world_.held.push_back(item);
        return;
      }
      default:
        if (!world_.held.empty()) SetIdentity(*random_.Pick(world_.held), random_);
        return;
    }
  }

  World& world_;
  Random random_;
};

// Answers each question at once so that a pass runs on without a user. The prefix keeps an OK box
// and a question with the same text from comparing equal.
class YesToEverything final : public control::MessageBoxes {
 public:
  void ShowOk(const std::string& text) override { shown.push_back("OK: " + text); }
  bool AskYesNo(const std::string& text) override {
    shown.push_back("YesNo: " + text);
    return true;
  }
  std::vector<std::string> shown;
};

// Flattens an item to one line so that whole stores compare as lists of strings. The save sequence
// shows up an extra save even where it left the fields alike, and -1 marks an item that does not
// recur.
std::string Describe(OutlookItem& item, const ObservedStore& store) {
  std::ostringstream out;
  out << item.Subject() << '|' << item.Body() << '|' << item.Importance() << '|'
      << item.Sensitivity() << '|'
      << (item.IsRecurring() ? item.GetRecurrencePattern()->RecurrenceType() : -1) << '|'
      << item.LastModificationTime().Seconds() << '|' << store.SaveSequence(item);
  if (auto* task = dynamic_cast<TaskItem*>(&item)) {
    out << '|' << task->PercentComplete() << '|' << task->StartDate().Seconds() << '|'
        << task->DueDate().Seconds() << '|' << task->DateCompleted().Seconds() << '|'
        << task->Status();
  }
  if (auto* appointment = dynamic_cast<AppointmentItem*>(&item)) {
    out << '|' << appointment->Start().Seconds() << '|' << appointment->AllDayEvent();
  }
  const auto properties = item.UserProperties();
  for (int i = 0; i < properties->Count(); ++i) {
    const auto property = properties->ItemAt(i);
    // The type stands beside the text, so values that read alike but differ in type are told
    // apart.
    out << '|' << property->Name() << '=' << property->Type() << ':'
        << property->Value().ToText(SharedLocale());
  }
  return out.str();
}

// Everything one pass leaves: the result, the boxes and events, and both folders.
struct Outcome {
  std::string result;
  std::vector<std::string> shown;
  std::vector<std::string> events;
  std::vector<std::string> store;
  int records = 0;
  int linkedFound = 0;
};

// Everything random here derives from the seed, so two calls with the same seed differ only in the
// lookup switch. Fill must come before HostTasks, as both draw from the same generator and the
// second reads the first's items.
Outcome RunPass(std::uint32_t seed, bool indexed) {
  World world(indexed);
  Random random(seed);
  Fill(world, random);
  const std::string tasking = HostTasks(world, random);

  testing::RecordingContainer container;
  YesToEverything boxes;
  ChangesWhileRunning changes(world, seed + 1);
  control::Ferrymark control(control::Ferrymark::Services{container, world.factory, boxes,
                                                          SharedLocale(), world.clock, &changes});
  control.UserControl_InitProperties();
  control.SetTasking(tasking);
  control.cmdSync_Click();

  Outcome outcome;
  outcome.result = control.Tasking();
  outcome.shown = boxes.shown;
  outcome.events = container.events;
  for (bool tasks : {true, false}) {
    for (const auto& item : world.FolderItems(tasks)) {
      outcome.store.push_back(Describe(*item, world.store));
    }
  }
  outcome.records = static_cast<int>(testing::TasksOf(outcome.result).size());
  return outcome;
}

// Stops at the first seed that differs, and the trace names it. The counters guard against a
// hollow success: of 200 passes, more than 150 must return records and more than 5 must show a
// box.
TEST(LookupDifferential, WholePassesLeaveTheSameResultAndStoreWithTheIndexAsWithout) {
  int passesWithRecords = 0;
  int passesWithPrompts = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Outcome indexed = RunPass(seed, true);
    const Outcome visited = RunPass(seed, false);
    ASSERT_EQ(indexed.result, visited.result);
    ASSERT_EQ(indexed.shown, visited.shown);
    ASSERT_EQ(indexed.events, visited.events);
    ASSERT_EQ(indexed.store, visited.store);
    if (indexed.records > 0) ++passesWithRecords;
    if (!indexed.shown.empty()) ++passesWithPrompts;
  }
  // The stores are varied enough to reach the routines and their failures.
  EXPECT_GT(passesWithRecords, 150);
  EXPECT_GT(passesWithPrompts, 5);
}

// The lookup on its own: for every key a pass can meet, the same item and the same CVTaskID
// property as the visit, while the store changes between lookups.
TEST(LookupDifferential, TheStoresLookupFindsTheItemTheVisitStopsAt) {
  const std::vector<double> keys{-2, -1, -0.5, 0, 1, 2, 2.5, 3, 4, 5, 6, 7, 4294967299.0};
  int found = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    World world(true);
    Random random(seed);
    Fill(world, random);
    auto session = world.store.Application()->Session();
    // Fetched once per seed, so these same collections must still answer correctly after each
    // round's changes.
    auto tasks = session->GetDefaultFolder(olFolderTasks)->Items();
    auto calendar = session->GetDefaultFolder(olFolderCalendar)->Items();

    for (int round = 0; round < 20; ++round) {
      const double key = random.Pick(keys);
      SCOPED_TRACE("key " + std::to_string(key));
      world.store.SetIndexedLookup(true);
      const auto indexedTask = FindLinkedTaskItem(*tasks, key, world.factory);
      const auto indexedAppointment = FindLinkedAppointment(*calendar, key, world.factory);
      // Nothing changes the store between the two pairs of lookups, so a difference can only come
      // from the switch.
      world.store.SetIndexedLookup(false);
      const auto visitedTask = FindLinkedTaskItem(*tasks, key, world.factory);
      const auto visitedAppointment = FindLinkedAppointment(*calendar, key, world.factory);

      // Checked first, so that a wrapper found by the visit is known to exist on the indexed side
      // before it is dereferenced.
      ASSERT_EQ(indexedTask.wrapper != nullptr, visitedTask.wrapper != nullptr);
      if (visitedTask.wrapper) {
        ASSERT_EQ(indexedTask.wrapper->Item(), visitedTask.wrapper->Item());
        ASSERT_EQ(indexedTask.cvTaskId->Value(), visitedTask.cvTaskId->Value());
        ++found;
      }
      ASSERT_EQ(indexedAppointment.wrapper != nullptr, visitedAppointment.wrapper != nullptr);
      if (visitedAppointment.wrapper) {
        ASSERT_EQ(indexedAppointment.wrapper->Item(), visitedAppointment.wrapper->Item());
        ++found;
      }

      // Then the store changes: an identity, saved or not; an item deleted; one added.
      const bool inTasks = random.Chance(0.5);
      const auto items = world.FolderItems(inTasks);
      if (!items.empty() && random.Chance(0.5)) {
        const auto& item = random.Pick(items);
        SetIdentity(*item, random);
        if (random.Chance(0.5)) item->Save();
      }
      // May pick the item whose identity was just changed, so a deletion can follow an unsaved
      // change.
      if (!items.empty() && random.Chance(0.2)) world.store.Delete(*random.Pick(items));
      if (random.Chance(0.3)) {
        auto item = world.NewItem(inTasks);
        SetIdentity(*item, random);
        if (random.Chance(0.7)) item->Save();
        world.held.push_back(item);
      }
    }
  }
  // Tasks and appointments count separately, so 200 seeds of 20 rounds could reach 8000.
  EXPECT_GT(found, 1000) << "the keys should mostly find items";
}

}  // namespace
}  // namespace ferrymark::sync
