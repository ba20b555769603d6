/*
 * Checks the behaviour of tasks and appointments as a client sees it through the object model. An
 * item starts unsaved and outside any folder, joins its folder on the first save, gets a new time
 * and sequence on later saves only if it changed, and cannot be saved again once deleted. Folder
 * collections are live views, so they show saves and deletes made after they were taken. Dates and
 * coded numbers are checked from tables of setters and getters, each time with the rule that a
 * refused value leaves the old one in place. The fixture's clock stands still until a test moves
 * it, which makes the expected times exact.
 */
#include <gmock/gmock.h>

#include <functional>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/wrappers.h"
#include "ferrymark/platform/error.h"
#include "store_fixture.h"

namespace ferrymark::stores::memory::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace outlook;

TEST_F(StoreTest, CreateItemGivesAnUnsavedItemOfTheKindAsked) {
  auto task = app->CreateItem(olTaskItem);
  auto appointment = app->CreateItem(olAppointmentItem);

  // CreateItem returns the type common to all items, so the casts are what tells a task from an
  // appointment.
  EXPECT_NE(std::dynamic_pointer_cast<TaskItem>(task), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AppointmentItem>(appointment), nullptr);
  EXPECT_EQ(store.SaveSequence(*task), 0u);
  EXPECT_EQ(FolderItems(olFolderTasks)->Count(), 0);
  EXPECT_EQ(FolderItems(olFolderCalendar)->GetFirst(), nullptr);
  EXPECT_TRUE(store.TaskItems().empty());
  EXPECT_TRUE(store.Appointments().empty());
}

// None of these codes is that of a task or an appointment. The error has to quote the code, so
// that a caller can see what was asked for.
TEST_F(StoreTest, CreateItemRefusesOtherItemTypes) {
  for (int itemType : {0, 2, 4, 7, -1}) {
    SCOPED_TRACE(itemType);
    try {
      app->CreateItem(itemType);
      ADD_FAILURE() << "CreateItem accepted the type";
    } catch (const Error& error) {
      EXPECT_THAT(error.Description(), HasSubstr("item type " + std::to_string(itemType)));
    }
  }
}

TEST_F(StoreTest, NewItemsStartWithTheDefaultsOfTheClient) {
  auto task = NewTask();
  auto appointment = NewAppointment();

  // Importance starts in the middle of its range of 0 to 2, while the other numbers start at the
  // bottom of theirs.
  EXPECT_EQ(task->Importance(), 1);
  EXPECT_EQ(task->Sensitivity(), 0);
  EXPECT_EQ(task->PercentComplete(), 0);
  EXPECT_EQ(task->Status(), 0);
  EXPECT_FALSE(task->IsRecurring());
  EXPECT_EQ(task->UserProperties()->Count(), 0);
  EXPECT_EQ(appointment->Importance(), 1);
  EXPECT_FALSE(appointment->AllDayEvent());
  EXPECT_FALSE(appointment->IsRecurring());
}

// The order comes from the saves and not from creation: "second" is saved first and leads. Its
// other save at the end does not move it.
TEST_F(StoreTest, FoldersListItemsInTheOrderOfTheirFirstSave) {
  auto first = NewTask("first");
  auto second = NewTask("second");
  auto third = NewTask("third");
  auto appointment = NewAppointment("appointment");

  second->Save();
  appointment->Save();
  first->Save();
  third->Save();
  second->Save();

  auto tasks = FolderItems(olFolderTasks);
  EXPECT_THAT(Subjects(*tasks), ElementsAre("second", "first", "third"));
  EXPECT_EQ(tasks->Count(), 3);
  EXPECT_THAT(Subjects(*FolderItems(olFolderCalendar)), ElementsAre("appointment"));
  // The store's own lists give the very objects that were created, in the same order as the
  // folder.
  EXPECT_EQ(store.TaskItems().at(0), second);
  EXPECT_EQ(store.Appointments().at(0), appointment);
}

// The collection is asked once while the folder is empty, so a copy made then would be caught out
// by the later save.
TEST_F(StoreTest, CollectionTakenBeforeASaveShowsTheItem) {
  auto tasks = FolderItems(olFolderTasks);
  ASSERT_EQ(tasks->GetFirst(), nullptr);

  auto task = SavedTask("late");

  EXPECT_EQ(tasks->Count(), 1);
  EXPECT_EQ(tasks->GetFirst(), task);
}

TEST_F(StoreTest, EnumerationInProgressCopesWithItemsAddedAndDeleted) {
  auto a = SavedTask("a");
  auto b = SavedTask("b");
  auto c = SavedTask("c");
  auto d = SavedTask("d");
  auto tasks = FolderItems(olFolderTasks);
  ASSERT_EQ(tasks->GetFirst(), a);

  // The walk stands on "a", so deleting "b" must carry it on to "c" without a gap.
  store.Delete(*b);  // the next one
  ASSERT_EQ(tasks->GetNext(), c);
  // Deleting the item the walk stands on must neither end it nor start it over: "d" still comes
  // next, and "e", saved during the walk, follows.
  store.Delete(*c);  // the current one
  SavedTask("e");    // one more at the end

  EXPECT_THAT(RemainingSubjects(*tasks), ElementsAre("d", "e"));
  // The walk has already run to its end. It keeps its place there, so an item saved afterwards is
  // found by itself, without the earlier ones.
  SavedTask("f");
  EXPECT_THAT(RemainingSubjects(*tasks), ElementsAre("f"));
}

TEST_F(StoreTest, EveryObjectForAnItemShowsItsCurrentState) {
  auto task = SavedTask("before");
  task->SetSubject("after, not yet saved");

  // The folder hands out the live item, unsaved edits included. Save decides the time and the
  // sequence, not what other holders of the item can see.
  auto listed = FolderItems(olFolderTasks)->GetFirst();

  EXPECT_EQ(listed->Subject(), "after, not yet saved");
}

TEST_F(StoreTest, SaveRenewsLastModificationTimeFromTheClockWhenTheItemChanged) {
  const DateTime created = clock.Now();
  auto task = NewTask("t");
  clock.Advance(60);
  EXPECT_EQ(task->LastModificationTime(), created) << "a never saved item reads its creation";

  // A first save counts as a change even if no field was touched since creation, so the time moves
  // from 10:15:00 to 10:16:00.
  task->Save();
  EXPECT_EQ(task->LastModificationTime(), DateTime::At(2008, 3, 5, 10, 16, 0));

  // The second that passes here is not taken up by the save that changes nothing. It shows only
  // after the subject is set, as 10:16:01.
  clock.Advance(1);
  task->Save();  // nothing changed
  EXPECT_EQ(task->LastModificationTime(), DateTime::At(2008, 3, 5, 10, 16, 0));

  task->SetSubject("u");
  task->Save();
  EXPECT_EQ(task->LastModificationTime(), DateTime::At(2008, 3, 5, 10, 16, 1));
}

// One counter serves both kinds of item: the task takes 1, the appointment 2, and the task's next
// save 3. An item shows the number of its latest save, or 0 if it has none.
TEST_F(StoreTest, SaveSequenceCountsSavesAcrossTheStore) {
  auto task = NewTask();
  auto appointment = NewAppointment();
  auto unsaved = NewTask();

  task->Save();
  appointment->Save();
  // Needed for the second save to count, since a save without a change would leave the task at 1.
  task->SetSubject("changed");
  task->Save();

  EXPECT_EQ(store.SaveSequence(*appointment), 2u);
  EXPECT_EQ(store.SaveSequence(*task), 3u);
  EXPECT_EQ(store.SaveSequence(*unsaved), 0u);
}

TEST_F(StoreTest, DeletedItemLeavesItsFolderAndCannotBeSavedAgain) {
  auto kept = SavedTask("kept");
  auto deleted = SavedTask("Write report");

  store.Delete(*deleted);

  EXPECT_THAT(Subjects(*FolderItems(olFolderTasks)), ElementsAre("kept"));
  EXPECT_EQ(store.TaskItems(), std::vector<std::shared_ptr<TaskItem>>{kept});
  // The error names the item by its subject, which is all a user has to recognise it by.
  try {
    deleted->Save();
    ADD_FAILURE() << "a deleted item was saved";
  } catch (const Error& error) {
    EXPECT_THAT(error.Description(), HasSubstr("\"Write report\""));
    EXPECT_THAT(error.Description(), HasSubstr("deleted"));
  }
  // The refused save must not have put the item back into the folder.
  EXPECT_EQ(FolderItems(olFolderTasks)->Count(), 1);
}

TEST_F(StoreTest, DeleteTakesTheItemAWrapperHolds) {
  auto wrapper = std::make_shared<TaskWrapper>();
  wrapper->SetItem(SavedTask("wrapped"));

  store.Delete(*wrapper);

  EXPECT_TRUE(store.TaskItems().empty());
}

// An item can be in no folder for two reasons, never saved or already deleted, and both are
// refused.
TEST_F(StoreTest, DeleteRefusesAnItemNoFolderHolds) {
  auto unsaved = NewTask("draft");
  auto deleted = SavedTask("gone");
  store.Delete(*deleted);

  EXPECT_THROW(store.Delete(*unsaved), Error);
  EXPECT_THROW(store.Delete(*deleted), Error);
}

// The date members, each on an item of its own kind.
struct DateMember {
  // Also looked for in the error text, so it has to be spelled as the store spells the member.
  const char* name;
  int itemType;
  // Setter and getter take the common item type, so one loop can run over members of both kinds.
  std::function<void(OutlookItem&, const Variant&)> set;
  std::function<DateTime(OutlookItem&)> get;
};

// Item is deduced from the two member pointers, which must therefore belong to the same class. The
// item type has to name that class too: the cast to a reference throws std::bad_cast on any other
// item.
template <typename Item>
DateMember Member(const char* name, int itemType, void (Item::*set)(const Variant&),
                  DateTime (Item::*get)() const) {
  // The member pointers are captured by value, because the parameters are gone by the time the
  // functions are called.
  return {
      name, itemType,
      [set](OutlookItem& item, const Variant& value) { (dynamic_cast<Item&>(item).*set)(value); },
      [get](OutlookItem& item) { return (dynamic_cast<Item&>(item).*get)(); }};
}

const DateMember kDateMembers[] = {
    Member("StartDate", olTaskItem, &TaskItem::SetStartDate, &TaskItem::StartDate),
    Member("DueDate", olTaskItem, &TaskItem::SetDueDate, &TaskItem::DueDate),
    Member("DateCompleted", olTaskItem, &TaskItem::SetDateCompleted, &TaskItem::DateCompleted),
    Member("Start", olAppointmentItem, &AppointmentItem::SetStart, &AppointmentItem::Start),
};

TEST_F(StoreTest, DateMembersTakeDatesAndDateTexts) {
  for (const auto& member : kDateMembers) {
    SCOPED_TRACE(member.name);
    auto item = app->CreateItem(member.itemType);
    EXPECT_EQ(member.get(*item), NoneDate()) << "an item never given a date";

    member.set(*item, DateTime::At(2008, 11, 1, 9, 30));
    EXPECT_EQ(member.get(*item), DateTime::At(2008, 11, 1, 9, 30));

    // Read month first and on a twelve-hour clock: March 5, 22:15.
    member.set(*item, "3/5/2008 10:15:00 PM");
    EXPECT_EQ(member.get(*item), DateTime::At(2008, 3, 5, 22, 15));

    // The text for no date takes back a date already set, so a member can be cleared through the
    // same setter.
    member.set(*item, std::string(kNoneDateText));
    EXPECT_TRUE(IsNoneDate(member.get(*item)));
  }
}

TEST_F(StoreTest, DateMembersRefuseValuesThatAreNoDates) {
  // Beside each value stands the way the error must show it: a text in quotes, a Variant without a
  // value as the word empty. February 31 has the form of a date but is no day of the calendar.
  const struct {
    Variant value;
    const char* shown;
  } noDates[] = {
      {Variant("tomorrow"), "\"tomorrow\""},
      {Variant("2/31/2008"), "\"2/31/2008\""},
      {Variant(""), "\"\""},
      {Variant(), "empty"},
  };
  for (const auto& member : kDateMembers) {
    for (const auto& noDate : noDates) {
      SCOPED_TRACE(std::string(member.name) + " <- " + noDate.shown);
      auto item = app->CreateItem(member.itemType);
      // Puts a known date in first, so that the last check can tell a kept value from one that was
      // cleared or half set.
      member.set(*item, "3/5/2008");
      try {
        member.set(*item, noDate.value);
        ADD_FAILURE() << "the value was taken as a date";
      } catch (const Error& error) {
        EXPECT_THAT(error.Description(), HasSubstr(member.name));
        EXPECT_THAT(error.Description(), HasSubstr(noDate.shown));
      }
      EXPECT_EQ(member.get(*item), DateTime::At(2008, 3, 5));
    }
  }
}

// Builds its own store, as the locale is given on construction. The clock and the locale are
// declared first and so outlive the store made from them. In German order "05.03.2008" is day,
// month, year, hence March 5.
TEST(StoreLocaleTest, DateTextsAreReadInTheStoresLocale) {
  FixedClock clock{DateTime::At(2008, 3, 5)};
  Locale german{"de_DE"};
  Store store{clock, german};
  auto task = std::dynamic_pointer_cast<TaskItem>(store.Application()->CreateItem(olTaskItem));

  task->SetDueDate("05.03.2008");
  EXPECT_EQ(task->DueDate(), DateTime::At(2008, 3, 5));
  // An English month name reads in en_US only.
  EXPECT_THROW(task->SetDueDate("March 5, 2008"), Error);
  task->SetDueDate(std::string(kNoneDateText));  // the client's own text for no date
  EXPECT_TRUE(IsNoneDate(task->DueDate()));
}

// Members with a range of codes; a value outside fails and leaves the value as it was.
struct RangedMember {
  const char* name;
  int itemType;
  // Both bounds belong to the range, so each must be accepted, while the numbers next to them are
  // refused.
  std::int32_t low;
  std::int32_t high;
  std::function<void(OutlookItem&, std::int32_t)> set;
  std::function<std::int32_t(OutlookItem&)> get;
};

TEST_F(StoreTest, RangedMembersRefuseValuesOutsideTheirRange) {
  // PercentComplete and Status exist only on tasks and need the cast. Importance and Sensitivity
  // are reached through the common type, which is why they are tried on both kinds of item.
  auto asTask = [](OutlookItem& item) -> TaskItem& { return dynamic_cast<TaskItem&>(item); };
  const RangedMember members[] = {
      {"Importance", olTaskItem, 0, 2, [](OutlookItem& i, std::int32_t v) { i.SetImportance(v); },
       [](OutlookItem& i) { return i.Importance(); }},
      {"Importance", olAppointmentItem, 0, 2,
       [](OutlookItem& i, std::int32_t v) { i.SetImportance(v); },
       [](OutlookItem& i) { return i.Importance(); }},
      {"Sensitivity", olTaskItem, 0, 3, [](OutlookItem& i, std::int32_t v) { i.SetSensitivity(v); },
       [](OutlookItem& i) { return i.Sensitivity(); }},
      {"Sensitivity", olAppointmentItem, 0, 3,
       [](OutlookItem& i, std::int32_t v) { i.SetSensitivity(v); },
       [](OutlookItem& i) { return i.Sensitivity(); }},
      {"PercentComplete", olTaskItem, 0, 100,
       [&](OutlookItem& i, std::int32_t v) { asTask(i).SetPercentComplete(v); },
       [&](OutlookItem& i) { return asTask(i).PercentComplete(); }},
      {"Status", olTaskItem, 0, 4, [&](OutlookItem& i, std::int32_t v) { asTask(i).SetStatus(v); },
       [&](OutlookItem& i) { return asTask(i).Status(); }},
  };
  for (const auto& member : members) {
    SCOPED_TRACE(std::string(member.name) + " on item type " + std::to_string(member.itemType));
    auto item = app->CreateItem(member.itemType);
    // The top of the range goes in first and the bottom second, so the item holds the low value
    // when the refused ones are tried. For PercentComplete, -1 and 101 must both leave 0.
    member.set(*item, member.high);
    EXPECT_EQ(member.get(*item), member.high);
    member.set(*item, member.low);
    EXPECT_EQ(member.get(*item), member.low);

    for (std::int32_t outside : {member.low - 1, member.high + 1}) {
      try {
        member.set(*item, outside);
        ADD_FAILURE() << outside << " was taken";
      } catch (const Error& error) {
        EXPECT_THAT(error.Description(), HasSubstr(member.name));
        EXPECT_THAT(error.Description(), HasSubstr(std::to_string(outside)));
      }
      EXPECT_EQ(member.get(*item), member.low);
    }
  }
}

// The accepted codes are not one unbroken range: 4 lies between them and is refused like -1 and 7.
// A check of the lowest and highest code alone would let it through.
TEST_F(StoreTest, RecurrencePatternTakesTheClientsRecurrenceTypesOnly) {
  auto task = NewTask();
  auto pattern = task->GetRecurrencePattern();
  for (int type : {olRecursDaily, olRecursWeekly, olRecursMonthly, olRecursMonthNth, olRecursYearly,
                   olRecursYearNth}) {
    pattern->SetRecurrenceType(type);
    EXPECT_EQ(pattern->RecurrenceType(), type);
  }
  for (int type : {-1, 4, 7}) {
    SCOPED_TRACE(type);
    EXPECT_THROW(pattern->SetRecurrenceType(type), Error);
    // The last type accepted in the loop above must survive each refusal.
    EXPECT_EQ(pattern->RecurrenceType(), olRecursYearNth);
  }
}

TEST_F(StoreTest, TakingThePatternMakesTheItemRecurUntilItIsCleared) {
  for (int itemType : {olTaskItem, olAppointmentItem}) {
    SCOPED_TRACE(itemType);
    auto item = app->CreateItem(itemType);

    // Taking the pattern is no mere read: it turns a single item into a recurring one, with a
    // daily pattern to begin with.
    auto pattern = item->GetRecurrencePattern();
    EXPECT_TRUE(item->IsRecurring());
    EXPECT_EQ(pattern->RecurrenceType(), olRecursDaily);
    pattern->SetRecurrenceType(olRecursYearly);
    EXPECT_EQ(item->GetRecurrencePattern()->RecurrenceType(), olRecursYearly)
        << "a recurring item keeps its pattern";

    item->ClearRecurrencePattern();
    EXPECT_FALSE(item->IsRecurring());
    // The object taken earlier does not come back to life later, so a caller has to take the
    // pattern anew after clearing it.
    EXPECT_THROW(pattern->RecurrenceType(), Error) << "the cleared pattern is gone";
    // The yearly type set before is forgotten with the clearing: the new pattern is daily again,
    // and the item recurs once more.
    EXPECT_EQ(item->GetRecurrencePattern()->RecurrenceType(), olRecursDaily);
  }
}

}  // namespace
}  // namespace ferrymark::stores::memory::testing
