/*
 * Builds the stores, host task strings and controls a benchmark pass works on, and judges
 * afterwards whether the pass did what its scenario says. Host text and store items are both
 * derived from a task number through IdentityOf, so links and time order follow from the scenario
 * alone. The routines write one pair of items into a scratch store, and Fill loads copies of it
 * with their own identity, subject and time. A PassWorld fills its store, NewControl hands out a
 * control for one press, and CheckPassOf then reads the outcome.
 */
#include "bench_world.h"

#include <algorithm>
#include <memory>

#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/item_routines.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/objects.h"
#include "stores/memory/engine.h"
#include "stores/memory/items.h"

namespace ferrymark::bench {
namespace {

using stores::memory::ItemData;
using stores::memory::ItemKind;

constexpr std::int64_t kSecondsPerDay = 86400;
// Item and host times of different identities differ by this much.
constexpr std::int64_t kTimeSpacing = 37;

DateTime AddSeconds(DateTime value, std::int64_t seconds) {
  return DateTime::FromSeconds(value.Seconds() + seconds);
}

// When the store last saw the item of identity k.
DateTime ItemTime(int identity) {
  return AddSeconds(StartOfRun(), -kTimeSpacing * identity);
}

// When the host last changed its task of identity k.
DateTime HostTime(Scenario scenario, int identity) {
  if (scenario == Scenario::LinkedNoWrite) return ItemTime(identity);
  // Items lie before StartOfRun and these host changes more than an hour after it, so the host is
  // newer for each identity: for identity 1 the item stands at 10:14:23 and the host task at
  // 11:15:37.
  return AddSeconds(StartOfRun(), 3600 + kTimeSpacing * identity);
}

// Dates spread over a year, so that no two neighbouring tasks share their texts.
DateTime StartDateOf(int task) {
  return AddSeconds(DateTime::At(2008, 1, 1), kSecondsPerDay * (task % 365));
}

std::string HostIdentityText(Scenario scenario, int task) {
  const std::string whole = std::to_string(IdentityOf(task));
  // A fraction links to nothing, whatever the store holds.
  return scenario == Scenario::AllNew ? whole + ".5" : whole;
}

// Fields are told apart by position alone, so their order and number must stay as SplitTaskString
// expects. The eighteen values carry seventeen separators and none at the end; TaskStringOf adds
// the one between two tasks.
std::string HostTaskText(Scenario scenario, int task) {
  const Locale& locale = BenchLocale();
  const DateTime start = StartDateOf(task);
  const bool withDue = scenario != Scenario::LinkedNoWrite;
  const std::string fields[] = {
      HostIdentityText(scenario, task),
      "Task " + std::to_string(task),
      "1",
      "",
      "3",
      "0",
      "",
      locale.Render(start),
      withDue ? locale.Render(AddSeconds(start, 7 * kSecondsPerDay)) : "",
      "",
      "",
      "",
      "",
      "0",
      locale.Render(AddSeconds(start, -3 * kSecondsPerDay)),
      "0",
      "0",
      locale.Render(HostTime(scenario, IdentityOf(task))),
  };
  std::string text;
  for (const std::string& field : fields) {
    // The test works because the identity comes first and is not empty; an empty first field would
    // lose its separator and shift the others by one place.
    if (!text.empty()) text += '|';
    text += field;
  }
  return text;
}

// What the routines leave in a task item and an appointment written from a host task: the
// template every benchmark item is copied from.
struct Templates {
  ItemData task;
  ItemData appointment;
  exchange::sTask record;
};

Templates WrittenItems(bool withDue) {
  FixedClock clock(StartOfRun());
  stores::memory::Store scratch(clock, BenchLocale());
  auto application = scratch.Application();
  auto tsk =
      std::dynamic_pointer_cast<outlook::TaskItem>(application->CreateItem(outlook::olTaskItem));
  auto appt = std::dynamic_pointer_cast<outlook::AppointmentItem>(
      application->CreateItem(outlook::olAppointmentItem));
  const Scenario scenario = withDue ? Scenario::LinkedHostNewer : Scenario::LinkedNoWrite;
  exchange::TaskPieces pieces = exchange::SplitTaskString(HostTaskText(scenario, 0));
  const outlook::ItemRoutines routines(BenchLocale(), clock);
  Templates written;
  routines.WriteTaskAndAppointment(*appt, *tsk, pieces, 0, written.record);
  // Without a due date the task item is written again by WriteTask, with a cleared record, so the
  // task template is what that routine leaves. The appointment is not passed to it.
  if (!withDue) {
    written.record = {};
    routines.WriteTask(*tsk, written.record, 0, pieces);
  }
  auto& engine = scratch.GetEngine();
  written.task = stores::memory::EntryOf(engine, *tsk)->data;
  written.appointment = stores::memory::EntryOf(engine, *appt)->data;
  return written;
}

void SetIdentity(ItemData& data, int identity) {
  for (auto& property : data.userProperties) {
    // Only an existing property gets the new value; none is added, so the template must already
    // carry CVTaskID.
    if (property.name == outlook::prop::CVTaskID) property.value = Variant(std::int32_t{identity});
  }
}

}  // namespace

void Fill(stores::memory::Store& store, Scenario scenario, int count) {
  const Templates written = WrittenItems(scenario != Scenario::LinkedNoWrite);
  auto& engine = store.GetEngine();
  // The task item and the appointment of the same number get the same identity, so both belong to
  // one host task.
  for (const ItemData* pattern : {&written.task, &written.appointment}) {
    for (int item = 0; item < count; ++item) {
      ItemData data = *pattern;
      const int identity = IdentityOf(item);
      SetIdentity(data, identity);
      data.subject = "Task " + std::to_string(item);
      data.lastModificationTime = ItemTime(identity);
      engine.Load(std::move(data));
    }
  }
}

void SaveEveryItem(stores::memory::Store& store, FixedClock& clock) {
  auto& engine = store.GetEngine();
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    for (const auto& entry : engine.Folder(kind)) {
      // The clock moves to each item's own time before its save and is not set back: afterwards it
      // stands at the time of the last item saved.
      clock.Set(entry->data.lastModificationTime);
      // Loaded items stand as the store holds them, and a save of an item without a change
      // writes nothing: each counts as changed from nothing, so the save writes it.
      entry->beforeChange = std::make_unique<ItemData>();
      engine.ObjectFor(entry)->Save();
    }
  }
}

namespace {

int CountSeparators(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '|'));
}

}  // namespace

int IdentityOf(int task) {
  // Identities start at 1 and wrap: task 0 gives 1, task 32766 gives 32767 and task 32767 gives 1
  // again.
  return task % kHighestIdentity + 1;
}

const Locale& BenchLocale() {
  static const Locale locale("en_US");
  return locale;
}

DateTime StartOfRun() {
  return DateTime::At(2008, 3, 1, 10, 15);
}

void ScreenView::ButtonChanged(const CommandButton&) {
  ++repaints_;
}

void ScreenView::ProgressChanged(const ProgressBar& SyncProgress) {
  const int percent = static_cast<int>(SyncProgress.Value());
  // The value is cut to a whole percent, so a step from 41.2 to 41.9 costs no repaint.
  // shownPercent_ starts at -1, so a first value of 0 still counts.
  if (percent == shownPercent_ && SyncProgress.Visible() == barVisible_) return;
  shownPercent_ = percent;
  barVisible_ = SyncProgress.Visible();
  ++repaints_;
}

void ScreenView::LabelChanged(const Label&) {
  ++repaints_;
}

PassWorld::PassWorld(Scenario scenario, int count)
    : scenario(scenario), count(count), taskString(TaskStringOf(scenario, count)) {
  outlook::RegisterHelperClasses(factory);
  store.RegisterApplication(factory);
  Fill(store, scenario, count);
}

std::unique_ptr<control::Ferrymark> NewReadyControl(QuietContainer& container,
                                                    const ObjectFactory& factory,
                                                    CountingBoxes& boxes, const Clock& clock,
                                                    ScreenView& view,
                                                    const std::string& taskString) {
  auto control = std::make_unique<control::Ferrymark>(
      control::Ferrymark::Services{container, factory, boxes, BenchLocale(), clock, &view});
  control->UserControl_InitProperties();
  control->SetTasking(taskString);
  // Set back last, so that CheckPassOf sees only the RanOnce of the press. Errors and shown boxes
  // stay as counted, so trouble during the set-up still fails the check.
  container.ranOnce = 0;
  return control;
}

control::Ferrymark& PassWorld::NewControl() {
  control = NewReadyControl(container, factory, boxes, clock, view, taskString);
  return *control;
}

std::string CheckPassOf(const control::Ferrymark& control, const CountingBoxes& boxes,
                        const QuietContainer& container, stores::memory::Store& store,
                        Scenario scenario, int count, int changedElsewhere) {
  if (boxes.shown > 0) return "the pass showed a box: " + boxes.lastPrompt;
  if (container.errors > 0 || container.ranOnce != 1) return "the pass did not complete";
  const std::string result = control.Tasking();
  // n fields have n - 1 separators, hence the added one. With 18 fields to a record, 53 separators
  // make 54 / 18 = 3 records; the division drops an incomplete last one.
  const int records = result.empty() ? 0 : (CountSeparators(result) + 1) / exchange::kFieldsPerTask;
  const int expectedRecords = scenario == Scenario::LinkedNoWrite ? changedElsewhere : count;
  if (records != expectedRecords) {
    return "the pass returned " + std::to_string(records) + " records instead of " +
           std::to_string(expectedRecords);
  }
  const auto& engine = store.GetEngine();
  // AllNew counts the items Fill loaded as well as those the pass made: 2000 per folder for 1000
  // tasks. This suits one pass over a filled store, not one that began empty.
  const std::size_t expected =
      static_cast<std::size_t>(scenario == Scenario::AllNew ? 2 * count : count);
  if (engine.Folder(ItemKind::Task).size() != expected ||
      engine.Folder(ItemKind::Appointment).size() != expected) {
    return "the store does not hold the items the pass should have left";
  }
  return {};
}

std::string TaskStringOf(Scenario scenario, int count) {
  std::string text;
  for (int task = 0; task < count; ++task) {
    if (task > 0) text += '|';
    text += HostTaskText(scenario, task);
  }
  return text;
}

std::vector<exchange::sTask> RecordsLike(Scenario scenario, int count) {
  std::vector<exchange::sTask> records;
  if (scenario == Scenario::LinkedNoWrite) return records;
  const Templates written = WrittenItems(true);
  for (int task = 0; task < count; ++task) {
    // Each record copies the one written for task 0, so only t_ID and title differ. The cast to 16
    // bits loses nothing, as IdentityOf stops at 32767.
    exchange::sTask record = written.record;
    record.t_ID = static_cast<std::int16_t>(IdentityOf(task));
    record.title = "Task " + std::to_string(task);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace ferrymark::bench
