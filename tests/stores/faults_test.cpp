/*
 * Makes single calls of the object model fail on request and checks what is left behind.
 * FaultsTest sets up one saved task and one saved appointment over a FaultyStore and keeps hold of
 * the objects around them. A table pairs each key, written as interface and member, with a call of
 * that member. The parameterized test takes a snapshot, arms the fault, makes the call and
 * compares, then calls again to see the fault spent. The other tests cover how often a fault
 * strikes, which interface it strikes, the identity of the objects handed out, and keys that are
 * refused.
 */
#include <gmock/gmock.h>

#include <functional>
#include <sstream>

#include "faulty_store.h"
#include "ferrymark/outlook/wrappers.h"
#include "ferrymark/platform/error.h"
#include "store_fixture.h"

namespace ferrymark::stores::memory::testing {
namespace {

using namespace outlook;

// Declared ahead because FaultCase takes the fixture by reference, while the fixture is defined
// further down.
class FaultsTest;

// The member text serves three ends: it is the key given to FailOn, part of the expected
// description and the source of the test's name. The call gets the fixture, so that the table can
// be built before any store exists.
struct FaultCase {
  const char* member;
  std::function<void(FaultsTest&)> call;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay beside FaultCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.member;
}

class FaultsTest : public StoreTestOver<ferrymark::testing::FaultyStore> {
 public:
  // The members below are already initialized here. The task is given a property and a pattern
  // before its save, so that every object a case needs exists and clearing the pattern would show
  // in the snapshot.
  FaultsTest() {
    task->SetSubject("task");
    cvTaskId = properties->Add("CVTaskID", olInteger);
    cvTaskId->SetValue(12);
    pattern = task->GetRecurrencePattern();
    pattern->SetRecurrenceType(olRecursWeekly);
    task->Save();
    appointment->SetSubject("appointment");
    appointment->Save();
    clock.Advance(60);  // so that a Save would show
  }

  // What a failed call must leave as it was.
  std::string Snapshot() {
    // The getters read here can themselves be told to fail. Take a snapshot before arming a fault
    // or after it is spent, or the fault strikes here and not in the call under test.
    std::ostringstream out;
    // The casts give both items one type, as the list needs. Only members common to tasks and
    // appointments are read in this loop.
    for (OutlookItem* item :
         {static_cast<OutlookItem*>(task.get()), static_cast<OutlookItem*>(appointment.get())}) {
      out << item->Subject() << '|' << item->Body() << '|' << item->Importance() << '|'
          << item->Sensitivity() << '|' << item->IsRecurring() << '|'
          << item->LastModificationTime().Seconds() << '|' << store.SaveSequence(*item) << '|'
          << item->UserProperties()->Count() << '\n';
    }
    // What belongs to one kind of item follows, then the folder's count and the session's state,
    // so that a failed Logon or Logoff that still counted would show.
    out << pattern->RecurrenceType() << '|' << cvTaskId->Value().ToText(locale) << '|'
        << task->PercentComplete() << '|' << task->StartDate().Seconds() << '|'
        << task->DueDate().Seconds() << '|' << task->DateCompleted().Seconds() << '|'
        << task->Status() << '|' << appointment->Start().Seconds() << '|'
        << appointment->AllDayEvent() << '\n'
        << tasks->Count() << '|' << store.LoggedOn() << '|' << store.LogonCount() << '|'
        << store.LogoffCount();
    return out.str();
  }

  // Members are initialized in the order they are declared, and later ones use earlier ones: the
  // folder needs mapi, tasks needs the folder, properties needs the task. Moving one above its
  // source would call through an object not yet built.
  std::shared_ptr<TaskItem> task = NewTask();
  std::shared_ptr<AppointmentItem> appointment = NewAppointment();
  std::shared_ptr<Namespace> mapi = app->GetNamespace("MAPI");
  std::shared_ptr<Folder> folder = mapi->GetDefaultFolder(olFolderTasks);
  std::shared_ptr<ItemCollection> tasks = folder->Items();
  std::shared_ptr<UserPropertyList> properties = task->UserProperties();
  // This and the pattern stay null until the constructor's body fills them.
  std::shared_ptr<UserProperty> cvTaskId;
  std::shared_ptr<RecurrencePattern> pattern;
};

// The fixture is a GoogleTest fixture already, so only the interface for the parameter is added. A
// second test base would make the class ambiguous.
class MemberFaultTest : public FaultsTest, public ::testing::WithParamInterface<FaultCase> {};

// Every member of the object model, called with arguments that would change something.
const FaultCase kEveryMember[] = {
    {"Application.GetNamespace", [](FaultsTest& t) { t.app->GetNamespace("MAPI"); }},
    {"Application.Session", [](FaultsTest& t) { t.app->Session(); }},
    {"Application.CreateItem", [](FaultsTest& t) { t.app->CreateItem(olTaskItem); }},
    {"Namespace.Logon", [](FaultsTest& t) { t.mapi->Logon(); }},
    {"Namespace.Logoff", [](FaultsTest& t) { t.mapi->Logoff(); }},
    {"Namespace.CommitSaves", [](FaultsTest& t) { t.mapi->CommitSaves(); }},
    {"Namespace.GetDefaultFolder", [](FaultsTest& t) { t.mapi->GetDefaultFolder(9); }},
    {"Folder.Items", [](FaultsTest& t) { t.folder->Items(); }},
    {"Items.GetFirst", [](FaultsTest& t) { t.tasks->GetFirst(); }},
    {"Items.GetNext", [](FaultsTest& t) { t.tasks->GetNext(); }},
    {"Items.Count", [](FaultsTest& t) { t.tasks->Count(); }},
    {"Items.SupportsIndexedLookup", [](FaultsTest& t) { t.tasks->SupportsIndexedLookup(); }},
    {"Items.FindFirstByWholeValue",
     [](FaultsTest& t) { t.tasks->FindFirstByWholeValue("CVTaskID", 12); }},
    {"TaskItem.UserProperties", [](FaultsTest& t) { t.task->UserProperties(); }},
    {"TaskItem.Subject", [](FaultsTest& t) { t.task->Subject(); }},
    {"TaskItem.SetSubject", [](FaultsTest& t) { t.task->SetSubject("changed"); }},
    {"TaskItem.Importance", [](FaultsTest& t) { t.task->Importance(); }},
    {"TaskItem.SetImportance", [](FaultsTest& t) { t.task->SetImportance(2); }},
    {"TaskItem.Body", [](FaultsTest& t) { t.task->Body(); }},
    {"TaskItem.SetBody", [](FaultsTest& t) { t.task->SetBody("changed"); }},
    {"TaskItem.Sensitivity", [](FaultsTest& t) { t.task->Sensitivity(); }},
    {"TaskItem.SetSensitivity", [](FaultsTest& t) { t.task->SetSensitivity(2); }},
    {"TaskItem.IsRecurring", [](FaultsTest& t) { t.task->IsRecurring(); }},
    {"TaskItem.GetRecurrencePattern", [](FaultsTest& t) { t.task->GetRecurrencePattern(); }},
    {"TaskItem.ClearRecurrencePattern", [](FaultsTest& t) { t.task->ClearRecurrencePattern(); }},
    {"TaskItem.Save", [](FaultsTest& t) { t.task->Save(); }},
    {"TaskItem.LastModificationTime", [](FaultsTest& t) { t.task->LastModificationTime(); }},
    {"TaskItem.PercentComplete", [](FaultsTest& t) { t.task->PercentComplete(); }},
    {"TaskItem.SetPercentComplete", [](FaultsTest& t) { t.task->SetPercentComplete(50); }},
    {"TaskItem.StartDate", [](FaultsTest& t) { t.task->StartDate(); }},
    {"TaskItem.SetStartDate", [](FaultsTest& t) { t.task->SetStartDate("3/6/2008"); }},
    {"TaskItem.DueDate", [](FaultsTest& t) { t.task->DueDate(); }},
    {"TaskItem.SetDueDate", [](FaultsTest& t) { t.task->SetDueDate("3/7/2008"); }},
    {"TaskItem.DateCompleted", [](FaultsTest& t) { t.task->DateCompleted(); }},
    {"TaskItem.SetDateCompleted", [](FaultsTest& t) { t.task->SetDateCompleted("3/8/2008"); }},
    {"TaskItem.Status", [](FaultsTest& t) { t.task->Status(); }},
    {"TaskItem.SetStatus", [](FaultsTest& t) { t.task->SetStatus(2); }},
    {"AppointmentItem.UserProperties", [](FaultsTest& t) { t.appointment->UserProperties(); }},
    {"AppointmentItem.Subject", [](FaultsTest& t) { t.appointment->Subject(); }},
    {"AppointmentItem.SetSubject", [](FaultsTest& t) { t.appointment->SetSubject("changed"); }},
    {"AppointmentItem.Importance", [](FaultsTest& t) { t.appointment->Importance(); }},
    {"AppointmentItem.SetImportance", [](FaultsTest& t) { t.appointment->SetImportance(0); }},
    {"AppointmentItem.Body", [](FaultsTest& t) { t.appointment->Body(); }},
    {"AppointmentItem.SetBody", [](FaultsTest& t) { t.appointment->SetBody("changed"); }},
    {"AppointmentItem.Sensitivity", [](FaultsTest& t) { t.appointment->Sensitivity(); }},
    {"AppointmentItem.SetSensitivity", [](FaultsTest& t) { t.appointment->SetSensitivity(1); }},
    {"AppointmentItem.IsRecurring", [](FaultsTest& t) { t.appointment->IsRecurring(); }},
    {"AppointmentItem.GetRecurrencePattern",
     [](FaultsTest& t) { t.appointment->GetRecurrencePattern(); }},
    {"AppointmentItem.ClearRecurrencePattern",
     [](FaultsTest& t) { t.appointment->ClearRecurrencePattern(); }},
    {"AppointmentItem.Save", [](FaultsTest& t) { t.appointment->Save(); }},
    {"AppointmentItem.LastModificationTime",
     [](FaultsTest& t) { t.appointment->LastModificationTime(); }},
    {"AppointmentItem.Start", [](FaultsTest& t) { t.appointment->Start(); }},
    {"AppointmentItem.SetStart", [](FaultsTest& t) { t.appointment->SetStart("3/9/2008"); }},
    {"AppointmentItem.AllDayEvent", [](FaultsTest& t) { t.appointment->AllDayEvent(); }},
    {"AppointmentItem.SetAllDayEvent", [](FaultsTest& t) { t.appointment->SetAllDayEvent(true); }},
    {"UserProperties.Find", [](FaultsTest& t) { t.properties->Find("CVTaskID"); }},
    {"UserProperties.Add", [](FaultsTest& t) { t.properties->Add("CVViewedDate", 5); }},
    {"UserProperties.Item", [](FaultsTest& t) { t.properties->Item("CVTaskID"); }},
    {"UserProperties.Count", [](FaultsTest& t) { t.properties->Count(); }},
    {"UserProperty.Name", [](FaultsTest& t) { t.cvTaskId->Name(); }},
    {"UserProperty.Type", [](FaultsTest& t) { t.cvTaskId->Type(); }},
    {"UserProperty.Value", [](FaultsTest& t) { t.cvTaskId->Value(); }},
    {"UserProperty.SetValue", [](FaultsTest& t) { t.cvTaskId->SetValue(13); }},
    {"RecurrencePattern.RecurrenceType", [](FaultsTest& t) { t.pattern->RecurrenceType(); }},
    {"RecurrencePattern.SetRecurrenceType",
     [](FaultsTest& t) { t.pattern->SetRecurrenceType(olRecursMonthly); }},
};

// Adding a line to the table adds a test. Its call must throw nothing once the fault is spent, as
// it is then made for real on the same objects.
TEST_P(MemberFaultTest, MemberFailsOnItsKeyWithTheDescriptionAndChangesNothing) {
  const FaultCase& c = GetParam();
  const std::string before = Snapshot();
  // With no counts given, the fault strikes the next call of the member and only that one.
  store.FailOn(c.member, std::string("Injected: ") + c.member);
  try {
    c.call(*this);
    // Reached only if nothing was thrown. It records a failure without throwing, so the handler
    // below does not swallow it.
    ADD_FAILURE() << "the call did not fail";
  } catch (const Error& error) {
    // The whole text is compared, which tells the injected fault from an error the member might
    // raise by itself.
    EXPECT_EQ(error.Description(), std::string("Injected: ") + c.member);
  }
  // Has to come before the second call, which does make the change: SetSubject then really writes
  // "changed".
  EXPECT_EQ(Snapshot(), before);
  EXPECT_NO_THROW(c.call(*this)) << "a fault for one call fails once";
}

INSTANTIATE_TEST_SUITE_P(EveryMember, MemberFaultTest, ::testing::ValuesIn(kEveryMember),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "TaskItem.Save" becomes "TaskItem_Save". A member text without a dot
                           // would make replace throw, and two equal texts would clash as names.
                           std::string name = info.param.member;
                           name.replace(name.find('.'), 1, "_");
                           return name;
                         });

TEST_F(FaultsTest, FaultsFailTheCallsAfterTheSkippedOnesAsOftenAsAsked) {
  // Two failures after one skipped call: call 1 passes, calls 2 and 3 throw, call 4 passes again.
  store.FailOn("TaskItem.Subject", "busy", 2, 1);
  EXPECT_NO_THROW(task->Subject());
  EXPECT_THROW(task->Subject(), Error);
  EXPECT_THROW(task->Subject(), Error);
  EXPECT_NO_THROW(task->Subject());

  // kAlways has no count to use up, so only ClearFaults ends it.
  store.FailOn("Items.GetNext", "gone", ferrymark::testing::FaultyStore::kAlways);
  for (int call = 0; call < 5; ++call) EXPECT_THROW(tasks->GetNext(), Error);
  store.ClearFaults();
  EXPECT_NO_THROW(tasks->GetNext());
}

// Both kinds of item have a Save. The interface in the key keeps the task's apart from the
// appointment's, even for a fault that never runs out.
TEST_F(FaultsTest, AFaultHitsOnlyTheInterfaceItNames) {
  store.FailOn("AppointmentItem.Save", "disk full", ferrymark::testing::FaultyStore::kAlways);
  EXPECT_NO_THROW(task->Save());
  EXPECT_THROW(appointment->Save(), Error);
}

// The wrappers stand in for the engine's objects everywhere a test looks: an item reached two
// ways is one object, and the store's own members take the wrappers the pass holds.
TEST_F(FaultsTest, AnItemIsOneObjectHoweverItIsReached) {
  // These compare pointers, not contents. Each way to an item must hand out the same object again,
  // not a new one around the same item.
  EXPECT_EQ(tasks->GetFirst(), task);
  EXPECT_EQ(tasks->FindFirstByWholeValue("CVTaskID", 12), task);
  EXPECT_EQ(store.TaskItems(), std::vector<std::shared_ptr<TaskItem>>{task});
  EXPECT_EQ(store.Appointments(), std::vector<std::shared_ptr<AppointmentItem>>{appointment});
  EXPECT_EQ(task->UserProperties(), properties);
  // The name is found whatever its case: the property was added as "CVTaskID".
  EXPECT_EQ(properties->Find("cvtaskid"), cvTaskId);
  EXPECT_EQ(app->Session(), mapi);

  // A holder like the one a pass uses. The store has to look through it to the item inside, both
  // to read the save sequence and to delete.
  TaskWrapper held;
  held.SetItem(task);
  EXPECT_NE(store.SaveSequence(held), 0u);
  EXPECT_EQ(store.SaveSequence(held), store.SaveSequence(*task));
  store.Delete(held);
  EXPECT_TRUE(store.TaskItems().empty());
  // The collection was taken before the delete and still shows the folder as it now is.
  EXPECT_EQ(tasks->GetFirst(), nullptr);
}

// A misspelt key would arm a fault that never strikes, and the test using it might pass for
// nothing. Refused are an unknown member, an unknown interface, a key without one, and members
// that belong only to the other kind of item, such as Start on a task.
TEST_F(FaultsTest, FailOnRefusesKeysThatNameNoMember) {
  for (const char* key : {"TaskItem.Explode", "Task.Save", "Save", "TaskItem.Start",
                          "AppointmentItem.DueDate", "Items.GetLast"}) {
    SCOPED_TRACE(key);
    EXPECT_THROW(store.FailOn(key, "x"), Error);
  }
}

}  // namespace
}  // namespace ferrymark::stores::memory::testing
