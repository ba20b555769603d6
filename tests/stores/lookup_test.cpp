/*
 * Runs FindFirstByWholeValue against real folder contents and compares its answers with expected
 * subjects. Most checks go through the fixture's Lookup, which asks the folder and then walks the
 * same collection, so a wrong answer shows up against both the walk and the literal. The tests go
 * from fixed contents to edits, deletes and direct engine loads, then to the enumeration's
 * position and the switch that withdraws the lookup. Steps within a test build on the folder left
 * by the steps before them, so their order matters.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "ferrymark/platform/error.h"
#include "store_fixture.h"
#include "stores/memory/engine.h"

// The folders' lookup of the first item by a user property's whole value, always held against
// what visiting the items finds.
namespace ferrymark::stores::memory::testing {
namespace {

using namespace outlook;

// Stands for "no item" so that hits and misses compare as plain text; a test item must not take it
// as its subject.
constexpr const char* kNone = "(none)";

class LookupTest : public StoreTest {
 public:
  // The property is filled before Save, so the item enters its folder already holding the value.
  std::shared_ptr<TaskItem> SavedTaskWith(const std::string& subject, std::string_view name,
                                          int type, const Variant& value) {
    auto task = NewTask(subject);
    task->UserProperties()->Add(name, type)->SetValue(value);
    task->Save();
    return task;
  }

  static std::string SubjectOf(const std::shared_ptr<OutlookItem>& item) {
    return item ? item->Subject() : kNone;
  }

  // What visiting the items finds: the first whose property, rounded down, equals the key.
  static std::string Visiting(ItemCollection& items, double key) {
    // GetFirst restarts the collection and the walk moves its position, so a test that watches the
    // position has to call the lookup directly.
    for (auto item = items.GetFirst(); item; item = items.GetNext()) {
      const auto property = item->UserProperties()->Find("CVTaskID");
      // Only the held value is rounded down, not the key: 39512.5 answers to 39512, while a key of
      // 5.5 equals no rounded value. Items without the property are passed over, and a NaN key
      // equals nothing.
      if (property && std::floor(property->Value().ToDouble()) == key) return item->Subject();
    }
    return kNone;
  }

  // The lookup's answer, after checking that visiting finds the same.
  std::string Lookup(double key, int folderType = olFolderTasks) {
    auto items = FolderItems(folderType);
    const std::string found = SubjectOf(items->FindFirstByWholeValue("CVTaskID", key));
    // A mismatch here does not end the test, so the caller's own comparison with the literal
    // subject is still made and reported.
    EXPECT_EQ(found, Visiting(*items, key)) << "key " << key;
    return found;
  }

  // Changes the value without saving. Item fails for a missing name, so the property must have
  // been added before.
  void SetId(const std::shared_ptr<OutlookItem>& item, const Variant& value) {
    item->UserProperties()->Item("CVTaskID")->SetValue(value);
  }
};

TEST_F(LookupTest, FindsTheFirstItemInFolderOrderWhoseWholeValueIsTheKey) {
  SavedTaskWith("first five", "CVTaskID", olInteger, 5);
  // A duplicate value, saved later, so that key 5 has two candidates and folder order has to
  // decide.
  SavedTaskWith("second five", "CVTaskID", olInteger, 5);
  SavedTask("no identity");
  SavedTaskWith("minus one", "CVTaskID", olInteger, -1);
  SavedTaskWith("lower-case name", "cvtaskid", olInteger, 7);
  // 5 March 2008 at noon is automation day 39512.5.
  SavedTaskWith("date typed", "CVTaskID", olDateTime, DateTime::At(2008, 3, 5, 12, 0));
  // False counts as 0 and answers to both 0 and -0.0. The task without the property was saved
  // earlier, so finding this one also shows that a missing property is not taken for 0.
  SavedTaskWith("yes/no typed", "CVTaskID", olYesNo, false);
  // The top of the 32-bit range. The key one above it, 2147483648, must miss rather than be
  // clamped to this value.
  SavedTaskWith("largest", "CVTaskID", olInteger, std::int32_t{2147483647});
  auto never = NewTask("never saved");
  never->UserProperties()->Add("CVTaskID", olInteger)->SetValue(8);
  auto appointment = NewAppointment("appointment six");
  appointment->UserProperties()->Add("CVTaskID", olInteger)->SetValue(6);
  appointment->Save();

  const double infinity = std::numeric_limits<double>::infinity();
  // The fractional keys guard against rounding the key: 5.5 rounded down or 4.999 rounded to
  // nearest would wrongly give 5, and -0.5 cut towards zero would wrongly find the yes/no task.
  const struct {
    double key;
    const char* expected;
  } cases[] = {
      {5, "first five"},
      {5.5, kNone},
      {4.999, kNone},
      {-1, "minus one"},
      {-0.5, kNone},
      {7, "lower-case name"},
      {39512, "date typed"},
      {0, "yes/no typed"},
      {-0.0, "yes/no typed"},
      {2147483647.0, "largest"},
      {2147483648.0, kNone},
      {4294967301.0, kNone},  // 2^32 + 5: identities do not wrap
      {8, kNone},             // only on an item no folder holds
      {6, kNone},             // only in the other folder
      {1e300, kNone},
      {infinity, kNone},
      {-infinity, kNone},
      {std::numeric_limits<double>::quiet_NaN(), kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Lookup(c.key), c.expected);
  }
  // The same key gave nothing among the tasks, so each of the two folders answers from its own
  // items.
  EXPECT_EQ(Lookup(6, olFolderCalendar), "appointment six");
}

TEST_F(LookupTest, FollowsEveryChangeToTheFolderAndToTheItemsInIt) {
  // This lookup has to come first: the later changes are then made to a folder that has already
  // been asked once, which is where a stale answer could appear.
  EXPECT_EQ(Lookup(3), kNone) << "builds the index over an empty folder";

  auto first = NewTask("first");
  first->UserProperties()->Add("CVTaskID", olInteger)->SetValue(3);
  EXPECT_EQ(Lookup(3), kNone) << "not saved: in no folder";
  first->Save();
  EXPECT_EQ(Lookup(3), "first");

  auto second = SavedTaskWith("second", "CVTaskID", olInteger, 3);
  EXPECT_EQ(Lookup(3), "first");

  // An item in a folder is found under the value it holds, saved or not.
  SetId(first, 4);
  EXPECT_EQ(Lookup(3), "second");
  EXPECT_EQ(Lookup(4), "first");
  // Moves the item away from 3 and back without a save, so it is now the latest to take the value;
  // it must still come before "second".
  SetId(first, 3);
  EXPECT_EQ(Lookup(3), "first") << "folder order, not the order of the changes";
  // Saving an item already in the folder must neither bring back its former value 4 nor lose its
  // place.
  first->Save();
  EXPECT_EQ(Lookup(4), kNone);

  EXPECT_THROW(SetId(first, "three"), Error);
  EXPECT_EQ(Lookup(3), "first") << "a refused value changes nothing";

  // This item is saved without the property and gets it afterwards, so the lookup has to notice an
  // Add on an item in the folder, with no SetValue or second Save.
  auto later = SavedTask("later");
  later->UserProperties()->Add("CVTaskID", olInteger);
  EXPECT_EQ(Lookup(0), "later") << "a property added with its initial value";

  auto draft = NewTask("draft");
  draft->UserProperties()->Add("CVTaskID", olInteger)->SetValue(3);
  SetId(draft, 0);
  EXPECT_EQ(Lookup(0), "later") << "changes to an unsaved item stay out of the folder";

  store.Delete(*first);
  EXPECT_EQ(Lookup(3), "second");
  // The object outlives its deletion because the test still holds it. It stood before "later" in
  // the folder, so if its change leaked back in, key 0 would give "first".
  SetId(first, 0);
  EXPECT_EQ(Lookup(0), "later") << "a deleted item stays out of the folder";
  store.Delete(*second);
  EXPECT_EQ(Lookup(3), kNone);

  // Both "later" and "draft" now hold 0; the draft entered the folder last and so comes second.
  draft->Save();
  EXPECT_EQ(Lookup(0), "later");
  // With "later" moved to 9, "draft" is the only item in the folder left at 0, and it must surface
  // without any change of its own.
  SetId(later, 9);
  EXPECT_EQ(Lookup(0), "draft");
}

TEST_F(LookupTest, FindsItemsLoadedBeforeAndAfterTheFirstLookup) {
  auto& engine = store.GetEngine();
  // Fills the item's data directly instead of going through Add, SetValue and Save, so these items
  // reach the folder by another path than those in the other tests.
  const auto loadWith = [&engine](const std::string& subject, int id) {
    ItemData data;
    data.subject = subject;
    data.userProperties.push_back({"CVTaskID", olInteger, Variant(std::int32_t{id})});
    engine.Load(data);
  };
  loadWith("loaded early", 1);
  EXPECT_EQ(Lookup(1), "loaded early");
  // Loaded after a lookup has been answered, so an answer built once and kept would miss it.
  loadWith("loaded late", 2);
  EXPECT_EQ(Lookup(2), "loaded late");
}

TEST_F(LookupTest, LeavesTheEnumerationWhereItStood) {
  SavedTaskWith("a", "CVTaskID", olInteger, 1);
  SavedTaskWith("b", "CVTaskID", olInteger, 2);
  SavedTaskWith("c", "CVTaskID", olInteger, 3);
  auto items = FolderItems(olFolderTasks);
  EXPECT_EQ(SubjectOf(items->GetFirst()), "a");
  // Called on the same collection while it stands on "a". Had the hit on "c" moved the position,
  // nothing would remain to enumerate, instead of "b" and "c".
  EXPECT_EQ(SubjectOf(items->FindFirstByWholeValue("CVTaskID", 3)), "c");
  EXPECT_THAT(RemainingSubjects(*items), ::testing::ElementsAre("b", "c"));
}

TEST_F(LookupTest, IsOfferedUnlessTheStoreIsToldOtherwise) {
  EXPECT_TRUE(FolderItems(olFolderTasks)->SupportsIndexedLookup());
  // The switch belongs to the store, so it withdraws the lookup from both folders at once; the
  // collections are fetched again after it.
  store.SetIndexedLookup(false);
  EXPECT_FALSE(FolderItems(olFolderTasks)->SupportsIndexedLookup());
  EXPECT_FALSE(FolderItems(olFolderCalendar)->SupportsIndexedLookup());
}

}  // namespace
}  // namespace ferrymark::stores::memory::testing
