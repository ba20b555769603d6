/*
 * Each test of the suite runs twice with the same expectations, once on the engine directly and
 * once over the in-process double. The fixture connects its world by the test's parameter, makes
 * unsaved items, fetches folder collections and turns a raised Error into its text. An expectation
 * may therefore ask only for what both sides promise, which is why the order of several items in a
 * folder is left open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "reach.h"

// What the object model promises, held against the engine itself and against the same engine
// reached through COM from the test double: every member, its conversions and its failures
// must come out the same either way.
namespace ferrymark::automation_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using namespace outlook;

// A new fixture, and with it a new world, is made for every test and parameter. The tests count on
// folders that start empty.
class ObjectModelContract : public ::testing::TestWithParam<Reach> {
 public:
  // The task is not saved: it appears in no folder until the caller calls Save.
  std::shared_ptr<TaskItem> NewTask(const std::string& subject) {
    auto task = std::dynamic_pointer_cast<TaskItem>(world.app->CreateItem(olTaskItem));
    task->SetSubject(subject);
    return task;
  }
  std::shared_ptr<AppointmentItem> NewAppointment(const std::string& subject) {
    auto appointment =
        std::dynamic_pointer_cast<AppointmentItem>(world.app->CreateItem(olAppointmentItem));
    appointment->SetSubject(subject);
    return appointment;
  }
  std::shared_ptr<ItemCollection> FolderItems(int folderType) {
    return world.app->GetNamespace("MAPI")->GetDefaultFolder(folderType)->Items();
  }
  // Starts the enumeration again from the first item and runs it to its end, so afterwards GetNext
  // has nothing more to give.
  static std::vector<std::string> Subjects(ItemCollection& items) {
    std::vector<std::string> subjects;
    for (auto item = items.GetFirst(); item; item = items.GetNext()) {
      subjects.push_back(item->Subject());
    }
    return subjects;
  }
  // The description of the failure the call raises.
  template <typename Call>
  static std::string FailureOf(Call&& call) {
    // Only Error is turned into text; any other exception passes through and fails the test.
    try {
      call();
    } catch (const Error& error) {
      return error.Description();
    }
    // Stands in for a description when nothing was raised, so that a comparison with the expected
    // text fails and says why.
    return "(no failure)";
  }

  // The parameter is set before the fixture is constructed, so a member initializer may already
  // read it.
  ReachedEngine world{GetParam()};
};

TEST_P(ObjectModelContract, ItemsOfEachKindAreCreatedUnsavedAndReachTheirFolderBySave) {
  auto task = NewTask("Write report");
  auto appointment = NewAppointment("Review");
  ASSERT_NE(task, nullptr);
  ASSERT_NE(appointment, nullptr);
  // Both items exist by now, yet the folder is empty: CreateItem alone puts nothing there.
  EXPECT_EQ(FolderItems(olFolderTasks)->Count(), 0);
  EXPECT_EQ(FolderItems(olFolderTasks)->GetFirst(), nullptr);

  task->Save();
  appointment->Save();
  // Dropped without Save, so it must not show up in the lists below.
  NewTask("Never saved");

  EXPECT_THAT(Subjects(*FolderItems(olFolderTasks)), ElementsAre("Write report"));
  EXPECT_THAT(Subjects(*FolderItems(olFolderCalendar)), ElementsAre("Review"));
  EXPECT_EQ(FolderItems(olFolderTasks)->Count(), 1);
}

TEST_P(ObjectModelContract, FoldersHandOutEverySavedItemOnceAndNothingAfterTheLast) {
  for (const char* subject : {"one", "two", "three"}) NewTask(subject)->Save();
  auto items = FolderItems(olFolderTasks);

  EXPECT_THAT(Subjects(*items), UnorderedElementsAre("one", "two", "three"));
  // Subjects has already run into the end; asking again must give null once more, not wrap round
  // to the first item.
  EXPECT_EQ(items->GetNext(), nullptr);
  EXPECT_EQ(items->Count(), 3);
  // GetFirst starts again.
  EXPECT_THAT(Subjects(*items), UnorderedElementsAre("one", "two", "three"));
}

TEST_P(ObjectModelContract, ACollectionTakenBeforeASaveMeetsTheItem) {
  auto items = FolderItems(olFolderTasks);
  // This enumeration starts on an empty folder. Subjects begins another with GetFirst, so the
  // collection need not be fetched again to meet the new item.
  ASSERT_EQ(items->GetFirst(), nullptr);

  NewTask("later")->Save();

  EXPECT_THAT(Subjects(*items), ElementsAre("later"));
}

TEST_P(ObjectModelContract, PlainMembersKeepWhatIsPut) {
  // Umlauts, a dash and curly quotes lie outside ASCII, so they show whether text survives the way
  // to COM's wide strings and back.
  auto task = NewTask("Größe prüfen – “quoted” | piped");
  task->SetBody("first line\r\nsecond line");
  task->SetImportance(2);
  task->SetSensitivity(3);
  // 40 percent and status 1 stay clear of completion, where putting one of the two changes the
  // other.
  task->SetPercentComplete(40);
  task->SetStatus(1);
  auto appointment = NewAppointment("");
  appointment->SetAllDayEvent(true);

  EXPECT_EQ(task->Subject(), "Größe prüfen – “quoted” | piped");
  EXPECT_EQ(task->Body(), "first line\r\nsecond line");
  EXPECT_EQ(task->Importance(), 2);
  EXPECT_EQ(task->Sensitivity(), 3);
  EXPECT_EQ(task->PercentComplete(), 40);
  EXPECT_EQ(task->Status(), 1);
  EXPECT_EQ(appointment->Subject(), "");
  EXPECT_TRUE(appointment->AllDayEvent());
}

TEST_P(ObjectModelContract, DateMembersTakeDatesAndDateTextsAndStartAtTheNoneDate) {
  auto task = NewTask("dated");
  auto appointment = NewAppointment("dated");
  // A date never set is answered as the none date, not as a failure or an empty value.
  EXPECT_EQ(task->DueDate(), NoneDate());
  EXPECT_EQ(task->StartDate(), NoneDate());
  EXPECT_EQ(task->DateCompleted(), NoneDate());
  EXPECT_EQ(appointment->Start(), NoneDate());

  // A task's dates are dates (the client drops a time of day); an appointment's keep the time.
  task->SetDueDate(Variant(DateTime::At(2008, 3, 5)));
  // Read month first: 1 March, not 3 January.
  task->SetStartDate(Variant("3/1/2008"));
  // The none date can be put as text too, and leaves the task without a completion date.
  task->SetDateCompleted(Variant(std::string(kNoneDateText)));
  // This moment lies before day 0 of COM dates, 30 December 1899. There the day is negative while
  // the fraction still counts forward, so 6:00 on the 29th is -1.25, not -0.75.
  appointment->SetStart(Variant(DateTime::At(1899, 12, 29, 6, 0, 0)));

  EXPECT_EQ(task->DueDate(), DateTime::At(2008, 3, 5));
  EXPECT_EQ(task->StartDate(), DateTime::At(2008, 3, 1));
  EXPECT_EQ(task->DateCompleted(), NoneDate());
  EXPECT_EQ(appointment->Start(), DateTime::At(1899, 12, 29, 6, 0, 0));
}

TEST_P(ObjectModelContract, FailuresCarryTheStoresOwnDescription) {
  auto task = NewTask("strict");
  task->SetDueDate(Variant(DateTime::At(2008, 3, 5)));

  // Only a part of each text is compared, since a description that comes through the double can
  // also name the interface and member.
  EXPECT_THAT(FailureOf([&] { task->SetDueDate(Variant("tomorrow")); }),
              HasSubstr("\"tomorrow\" is not a date"));
  EXPECT_THAT(FailureOf([&] { task->SetImportance(7); }), HasSubstr("out of range"));
  EXPECT_THAT(FailureOf([&] { task->UserProperties()->Item("Missing"); }), HasSubstr("Missing"));
  // A failed put leaves the member as it was.
  EXPECT_EQ(task->DueDate(), DateTime::At(2008, 3, 5));
  // Importance was not put successfully before, so 1 is what a new task starts with.
  EXPECT_EQ(task->Importance(), 1);
}

TEST_P(ObjectModelContract, SaveStampsLastModificationTimeInWholeSeconds) {
  auto task = NewTask("stamped");
  task->Save();
  // ReachedEngine gives the double this clock's time in whole seconds, so both runs can be held to
  // the same moment.
  EXPECT_EQ(task->LastModificationTime(), world.clock.Now());
}

TEST_P(ObjectModelContract, UserPropertiesAreFoundByNameInAnyCaseAndAbsentOnesAreNothing) {
  auto task = NewTask("linked");
  auto properties = task->UserProperties();
  EXPECT_EQ(properties->Find("CVTaskID"), nullptr);

  // Each value is converted to the property's type on the way in: the text "12" is read back as
  // the integer 12, and the date text as a date.
  properties->Add("CVTaskID", olInteger)->SetValue(Variant("12"));
  properties->Add("CVFirmTargetDate", olYesNo)->SetValue(Variant(true));
  properties->Add("CVViewedDate", olDateTime)->SetValue(Variant("3/5/2008"));

  ASSERT_NE(properties->Find("cvtaskid"), nullptr);
  EXPECT_EQ(properties->Find("cvtaskid")->Value(), Variant(std::int32_t{12}));
  EXPECT_EQ(properties->Item("CVFirmTargetDate")->Value(), Variant(true));
  EXPECT_EQ(properties->Item("CVViewedDate")->Value(), Variant(DateTime::At(2008, 3, 5)));
  EXPECT_EQ(properties->Find("CVViewedDate")->Type(), olDateTime);
  EXPECT_EQ(properties->Count(), 3);
  // A name that differs only in case is taken already, and the failure names the property as it
  // was first spelled.
  EXPECT_THAT(FailureOf([&] { properties->Add("cvTaskId", olInteger); }), HasSubstr("CVTaskID"));
}

TEST_P(ObjectModelContract, UserPropertiesByPositionCountFromZeroInTheOrderAdded) {
  auto properties = NewTask("positions")->UserProperties();
  properties->Add("CVTaskID", olInteger);
  properties->Add("CVTaskParentID", olInteger);

  // The model counts from 0 where the client's collections count from 1, so over COM position 0
  // has to reach the first property.
  EXPECT_EQ(properties->ItemAt(0)->Name(), "CVTaskID");
  EXPECT_EQ(properties->ItemAt(1)->Name(), "CVTaskParentID");
  // With two properties, 2 and -1 are the nearest positions outside the range.
  EXPECT_THROW(properties->ItemAt(2), Error);
  EXPECT_THROW(properties->ItemAt(-1), Error);
}

TEST_P(ObjectModelContract, AUserPropertyConvertsWhatIsPutToItsType) {
  auto properties = NewTask("typed")->UserProperties();
  auto number = properties->Add("CVTaskID", olInteger);

  // A whole double is accepted and becomes the integer 7. The text "seven" cannot be converted,
  // and the failed put leaves the 7 in place.
  number->SetValue(Variant(7.0));
  EXPECT_EQ(number->Value(), Variant(std::int32_t{7}));
  EXPECT_THROW(number->SetValue(Variant("seven")), Error);
  EXPECT_EQ(number->Value(), Variant(std::int32_t{7}));
}

TEST_P(ObjectModelContract, ARecurrencePatternMakesTheItemRecurUntilCleared) {
  auto task = NewTask("again");
  EXPECT_FALSE(task->IsRecurring());

  task->GetRecurrencePattern()->SetRecurrenceType(olRecursWeekly);
  EXPECT_TRUE(task->IsRecurring());
  // Fetched anew, the pattern must answer the type that was set through the first one.
  EXPECT_EQ(task->GetRecurrencePattern()->RecurrenceType(), olRecursWeekly);

  task->ClearRecurrencePattern();
  EXPECT_FALSE(task->IsRecurring());
}

TEST_P(ObjectModelContract, TheSessionIsTheMapiNamespace) {
  auto session = world.app->Session();
  ASSERT_NE(session, nullptr);
  session->Logon();
  // Saved by way of the application and found by way of the session, so both must lead to the same
  // folder.
  NewTask("through the session")->Save();
  EXPECT_THAT(Subjects(*session->GetDefaultFolder(olFolderTasks)->Items()),
              ElementsAre("through the session"));
  session->Logoff();
}

// Reach::LocalServer is not among the values. NameOf supplies the suffix of each test name, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Reaches, ObjectModelContract,
                         ::testing::Values(Reach::Engine, Reach::InProcess),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
}  // namespace ferrymark::automation_testing
