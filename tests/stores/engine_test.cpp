/*
 * Checks how the engine takes in stored items, saves and deletes them, and tells an observer about
 * it. The fixture hangs a RecordingObserver on the store's engine, and the tests compare its list
 * of events with the items' times, save sequences and folder order. Loading goes past the
 * observer, while a save is announced either as a save or as unchanged. An observer that throws
 * stops the save or delete it was told of.
 */
#include "stores/memory/engine.h"

#include <gmock/gmock.h>

#include <functional>

#include "ferrymark/platform/error.h"
#include "store_fixture.h"
#include "stores/memory/items.h"

namespace ferrymark::stores::memory::testing {
namespace {

using ::testing::ElementsAre;
using namespace outlook;

// Records what the engine announces, and fails when told to.
class RecordingObserver : public EngineObserver {
 public:
  // The entry still shows the state before the save, which is why Saved() is false on the first
  // one. The values about to be written, with their new time, come in the second argument.
  void ItemSaving(const ItemEntry& entry, const ItemData& saved) override {
    // Thrown before the event is recorded, so a refused save leaves no trace in the list.
    if (failWith) throw Error(failWith);
    events.push_back("save " + saved.subject + " at " +
                     std::to_string(saved.lastModificationTime.Seconds()) +
                     (entry.Saved() ? "" : " (first)"));
  }
  void ItemDeleting(const ItemEntry& entry) override {
    if (failWith) throw Error(failWith);
    events.push_back("delete " + entry.data.subject);
  }
  // Does not look at failWith, since there is no write here to refuse.
  void ItemUnchanged(const ItemEntry& entry) override {
    events.push_back("unchanged " + entry.data.subject);
  }

  // Null lets calls pass; a text makes saves and deletes fail with it.
  const char* failWith = nullptr;
  std::vector<std::string> events;
};

class EngineTest : public StoreTest {
 public:
  // The body runs after the members are built, so the observer exists by the time its address is
  // handed over.
  EngineTest() { engine.SetObserver(&observer); }

  Store::Engine& engine = store.GetEngine();
  RecordingObserver observer;
};

// Loading is not saving: the item keeps its stored time, has the save sequence 0 and causes no
// event. The one event seen belongs to "saved here".
TEST_F(EngineTest, LoadedItemsJoinTheirFolderAsTheyWereStored) {
  SavedTask("saved here");
  ItemData stored;
  stored.subject = "from disk";
  stored.lastModificationTime = DateTime::At(2007, 1, 2, 3, 4, 5);
  stored.userProperties.push_back({"CVTaskID", olInteger, Variant(std::int32_t{12})});

  engine.Load(stored);

  EXPECT_THAT(Subjects(*FolderItems(olFolderTasks)), ElementsAre("saved here", "from disk"));
  auto loaded = store.TaskItems().at(1);
  EXPECT_EQ(loaded->LastModificationTime(), DateTime::At(2007, 1, 2, 3, 4, 5));
  EXPECT_EQ(loaded->UserProperties()->Item("CVTaskID")->Value(), Variant(std::int32_t{12}));
  EXPECT_EQ(store.SaveSequence(*loaded), 0u);
  EXPECT_THAT(observer.events, ElementsAre("save saved here at " +
                                           std::to_string(clock.Now().Seconds()) + " (first)"));
}

// A store reads its items in the order of its files, and only then learns their places.
TEST_F(EngineTest, ItemsLoadedInAnotherOrderJoinTheirFolderInTheOrderOfTheirPlaces) {
  SavedTask("saved here");
  // An index built before the items come must take them in their folder's order too.
  EXPECT_EQ(engine.FirstByWholeValue(ItemKind::Task, "CVTaskID", 7), nullptr);
  std::vector<std::shared_ptr<ItemEntry>> entries;
  for (const char* subject : {"third", "first", "second"}) {
    ItemData data;
    data.subject = subject;
    data.userProperties.push_back({"CVTaskID", olInteger, Variant(std::int32_t{7})});
    // LoadedEntry only makes the entry; it joins the folder in AppendInPlaces.
    entries.push_back(Store::Engine::LoadedEntry(std::move(data)));
  }

  // The place at index i belongs to the entry at index i, counted from 0 among the new items:
  // "third" goes to 2, "first" to 0, "second" to 1. All come after what the folder already held.
  engine.AppendInPlaces(ItemKind::Task, entries, {2, 0, 1});

  EXPECT_THAT(Subjects(*FolderItems(olFolderTasks)),
              ElementsAre("saved here", "first", "second", "third"));
  const auto& folder = engine.Folder(ItemKind::Task);
  // Ids and folder order must rise strictly along the folder, so they follow the places and not
  // the order in which the entries were made.
  for (std::size_t i = 1; i < folder.size(); ++i) {
    EXPECT_LT(folder[i - 1]->id, folder[i]->id);
    EXPECT_LT(folder[i - 1]->folderOrder, folder[i]->folderOrder);
  }
  // All three share the value 7, and entries[1] is "first", the one that comes earliest in the
  // folder.
  EXPECT_EQ(engine.FirstByWholeValue(ItemKind::Task, "CVTaskID", 7), entries[1]);
  // The ids given out on loading are used up, so a new item continues after the highest.
  EXPECT_EQ(engine.NewItem(ItemKind::Task)->id, folder.back()->id + 1);
}

// Refused are a place used twice, a place past the end, fewer places than entries, and an item of
// another kind. The folder is unchanged after each, so no entry may join before all are checked.
TEST_F(EngineTest, PlacesThatDoNotFitTheItemsAreRefusedAndTheFolderKept) {
  SavedTask("saved here");
  // Makes new entries for each case, so that no refused attempt shares them with the next.
  const auto two = [] {
    return std::vector{Store::Engine::LoadedEntry({}), Store::Engine::LoadedEntry({})};
  };
  ItemData appointment;
  appointment.kind = ItemKind::Appointment;
  const std::vector<std::pair<std::vector<std::shared_ptr<ItemEntry>>, std::vector<std::size_t>>>
      refused = {{two(), {0, 0}},
                 {two(), {0, 2}},
                 {two(), {0}},
                 {{Store::Engine::LoadedEntry(appointment)}, {0}}};
  for (const auto& [entries, places] : refused) {
    EXPECT_THROW(engine.AppendInPlaces(ItemKind::Task, entries, places), std::logic_error);
    EXPECT_THAT(Subjects(*FolderItems(olFolderTasks)), ElementsAre("saved here"));
  }
}

TEST_F(EngineTest, ObserverHearsOfSavesAndDeletesBeforeTheyHappen) {
  auto task = SavedTask("t");
  clock.Advance(5);
  task->SetSubject("u");
  task->Save();
  store.Delete(*task);

  // The clock moves only by Advance, so the first save was 5 seconds before the present reading.
  const auto t0 = std::to_string(clock.Now().Seconds() - 5);
  const auto t1 = std::to_string(clock.Now().Seconds());
  EXPECT_THAT(observer.events,
              ElementsAre("save t at " + t0 + " (first)", "save u at " + t1, "delete u"));
}

// A pass that writes what an item already holds must not renew its time: the next pass would
// find it newer than its linked item and write that one again, for ever.
TEST_F(EngineTest, ASaveOfAnItemThatHoldsNoChangeWritesNothingAndKeepsItsTime) {
  struct Case {
    const char* name;
    std::function<void(TaskItem&)> change;
    // Whether the save should count as a change, which decides every expectation below.
    bool changes;
  };
  const Case cases[] = {
      {"nothing set", [](TaskItem&) {}, false},
      {"fields set to what they hold",
       [](TaskItem& t) {
         t.SetSubject(t.Subject());
         t.SetDueDate(Variant(t.DueDate()));
         t.SetPercentComplete(t.PercentComplete());
       },
       false},
      {"a user property set to its value",
       [](TaskItem& t) { t.UserProperties()->Item("CVTaskID")->SetValue(Variant("12")); }, false},
      {"a pattern taken and cleared again",
       [](TaskItem& t) {
         t.GetRecurrencePattern()->SetRecurrenceType(olRecursWeekly);
         t.ClearRecurrencePattern();
       },
       false},
      {"a field changed and changed back",
       [](TaskItem& t) {
         t.SetSubject("other");
         t.SetSubject("kept");
       },
       false},
      {"a field changed", [](TaskItem& t) { t.SetBody("new notes"); }, true},
      {"a user property changed",
       [](TaskItem& t) { t.UserProperties()->Item("CVTaskID")->SetValue(Variant("13")); }, true},
      {"a pattern set", [](TaskItem& t) { t.GetRecurrencePattern(); }, true},
  };
  // The tasks of earlier cases stay in the store, so the counters are compared with their values
  // just before the change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = NewTask("kept");
    task->UserProperties()->Add("CVTaskID", olInteger)->SetValue(Variant("12"));
    task->Save();
    const DateTime saved = task->LastModificationTime();
    const auto sequence = store.SaveSequence(*task);
    const auto written = engine.SavesWritten();
    observer.events.clear();
    // Without this step a renewed time would equal the old one and go unnoticed.
    clock.Advance(60);

    c.change(*task);
    task->Save();

    EXPECT_EQ(task->LastModificationTime() != saved, c.changes);
    EXPECT_EQ(store.SaveSequence(*task) != sequence, c.changes);
    EXPECT_EQ(engine.SavesWritten(), written + (c.changes ? 1 : 0));
    // Each save is announced exactly once, either as a save or as unchanged.
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].starts_with("save "), c.changes) << observer.events[0];
  }
}

TEST_F(EngineTest, ALoadedItemIsUnchangedUntilSomethingChangesIt) {
  ItemData stored;
  stored.subject = "from disk";
  stored.lastModificationTime = DateTime::At(2007, 1, 2, 3, 4, 5);
  engine.Load(stored);
  auto task = store.TaskItems().at(0);

  task->SetSubject("from disk");
  task->Save();
  EXPECT_EQ(task->LastModificationTime(), DateTime::At(2007, 1, 2, 3, 4, 5));

  // After a save the item stands as saved: a second save of the same change writes nothing.
  task->SetSubject("edited");
  task->Save();
  task->Save();
  EXPECT_EQ(task->LastModificationTime(), clock.Now());
  EXPECT_THAT(observer.events,
              ElementsAre("unchanged from disk",
                          "save edited at " + std::to_string(clock.Now().Seconds()),
                          "unchanged edited"));
  EXPECT_EQ(engine.SavesUnchanged(), 2u);
}

TEST_F(EngineTest, AFailingObserverFailsTheCallAndLeavesTheItemAsItWas) {
  auto kept = SavedTask("kept");
  auto draft = NewTask("draft");
  const DateTime created = draft->LastModificationTime();
  clock.Advance(60);
  // Set only now, because SavedTask above needs its save to succeed.
  observer.failWith = "disk full";

  EXPECT_THROW(draft->Save(), Error);
  EXPECT_THROW(store.Delete(*kept), Error);

  // The draft keeps its creation time although the clock has moved on, and it has not entered the
  // folder.
  EXPECT_EQ(draft->LastModificationTime(), created);
  EXPECT_EQ(store.SaveSequence(*draft), 0u);
  EXPECT_EQ(store.TaskItems(), std::vector<std::shared_ptr<TaskItem>>{kept});
}

TEST_F(EngineTest, UserPropertiesKeepTheOrderInWhichTheyWereAdded) {
  auto task = NewTask();
  for (const char* name : {"Zulu", "Alpha", "Mike"}) task->UserProperties()->Add(name, olYesNo);

  // Reads the engine's own entry behind the item, so the order is checked where it is kept.
  const auto& data = EntryOf(engine, *task)->data;

  std::vector<std::string> names;
  for (const auto& property : data.userProperties) names.push_back(property.name);
  EXPECT_THAT(names, ElementsAre("Zulu", "Alpha", "Mike"));

  auto properties = task->UserProperties();
  // ItemAt counts from 0, so 1 is the second property, and 3 is already past the end of three.
  EXPECT_EQ(properties->ItemAt(1)->Name(), "Alpha");
  EXPECT_THROW(properties->ItemAt(3), Error);
  EXPECT_THROW(properties->ItemAt(-1), Error);
}

}  // namespace
}  // namespace ferrymark::stores::memory::testing
