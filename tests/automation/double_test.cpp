/*
 * Every test here builds a ReachedEngine on the in-process double and drives it through the object
 * model. Where the model makes no such call, or would convert the value first, RawDispatch opens
 * the same object for a bare COM call. SavedTask fills the tasks folder and Tasks reads it back. A
 * setting that steers the double is put in the environment before the ReachedEngine that is to see
 * it, and is removed at the end of the test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>
// After windows.h, which it needs.
#include <oleauto.h>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/stores/automation/store.h"
#include "reach.h"
#include "stores/automation/dispatch_client.h"

// The double behaves as the client's documentation says, where our own engine need not: the
// order of a folder's items is not promised, collections count from 1, user property names are
// restricted, LastModificationTime only answers.
namespace ferrymark::automation_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace outlook;
using com::ComRef;
using com::Dispatched;
using com::LongArgument;
using stores::automation::Connection;
using stores::automation::Dispatch;
using stores::automation::Interface;

// The dispatch interface behind an object of the model, for calls the model does not make.
template <typename Model>
Dispatch RawDispatch(const Model& object, Interface kind) {
  // The reference cast throws std::bad_cast for an object that is not a Dispatched, so no null
  // cast result needs a check here.
  IDispatch* dispatch = dynamic_cast<const Dispatched&>(object).DispatchPointer();
  // Built at the first call and kept to the end of the program, one for each Model type. It stays
  // en_US even where a test gives the double another locale.
  static const Locale locale("en_US");
  // A new Connection for every call: the result shares the object with the model's wrapper but not
  // the wrapper's connection.
  return Dispatch(std::make_shared<Connection>(locale), kind, ComRef<IDispatch>::Share(dispatch));
}

// GetFirst restarts the collection's enumeration, so a place reached earlier with GetNext is lost.
// Nothing is sorted, so the result shows the order in which the double hands items out.
std::vector<std::string> Subjects(ItemCollection& items) {
  std::vector<std::string> subjects;
  for (auto item = items.GetFirst(); item; item = items.GetNext()) {
    subjects.push_back(item->Subject());
  }
  return subjects;
}

// The fixture holds no world of its own: each test builds one, so that it can set the environment
// first.
class DoubleTest : public ::testing::Test {
 public:
  // The task comes back already saved, so it is in the folder. Later changes stay unsaved until
  // the test calls Save again.
  std::shared_ptr<TaskItem> SavedTask(ReachedEngine& world, const std::string& subject) {
    auto task = std::dynamic_pointer_cast<TaskItem>(world.app->CreateItem(olTaskItem));
    task->SetSubject(subject);
    task->Save();
    return task;
  }
  // Walks from the application to the collection at each call. A test that must keep its place in
  // an enumeration holds on to one result.
  static std::shared_ptr<ItemCollection> Tasks(ReachedEngine& world) {
    return world.app->GetNamespace("MAPI")->GetDefaultFolder(olFolderTasks)->Items();
  }
};

TEST_F(DoubleTest, ReversedItHandsTheFoldersItemsOutBackwardsAndTheStorePassesThatOn) {
  // Declared before the world, so it is also destroyed after it, and the variable is gone before
  // the next test connects.
  ScopedEnvironment reversed("FERRYMARK_DOUBLE_ORDER", "reversed");
  ReachedEngine world(Reach::InProcess);
  for (const char* subject : {"one", "two", "three"}) SavedTask(world, subject);

  EXPECT_THAT(Subjects(*Tasks(world)), ElementsAre("three", "two", "one"));
}

TEST_F(DoubleTest, ItsCollectionsCountFromOne) {
  ReachedEngine world(Reach::InProcess);
  for (const char* subject : {"one", "two"}) SavedTask(world, subject);
  auto tasks = Tasks(world);
  const Dispatch items = RawDispatch(*tasks, Interface::Items);

  const Dispatch first(items.GetConnection(), Interface::TaskItem,
                       com::DispatchOf(items.Get("Item", {LongArgument(1)}).Get()));
  EXPECT_EQ(com::TextOf(first.Get("Subject").Get()), "one");
  // Two items are saved, so the valid positions are 1 and 2; 0 and 3 are the nearest on either
  // side.
  EXPECT_THROW(items.Get("Item", {LongArgument(0)}), Error);
  EXPECT_THROW(items.Get("Item", {LongArgument(3)}), Error);
}

TEST_F(DoubleTest, AddRefusesLongNamesAndNamesWithBracketsUnderscoresOrHashes) {
  ReachedEngine world(Reach::InProcess);
  auto properties = SavedTask(world, "named")->UserProperties();

  // The first name has 65 characters, one more than the longest name accepted below. The others
  // are short, and fail for a bracket, an underscore or a hash.
  for (const std::string& name :
       {std::string(65, 'n'), std::string("CV[TaskID]"), std::string("CV_TaskID"),
        std::string("CV#TaskID"), std::string("CVTask]")}) {
    try {
      properties->Add(name, olInteger);
      ADD_FAILURE() << name << " was added";
    } catch (const Error& error) {
      EXPECT_THAT(error.Description(), HasSubstr("is not valid")) << name;
    }
  }
  // 64 characters are still accepted, and a count of 1 shows that the refused names left nothing
  // behind.
  EXPECT_NE(properties->Add(std::string(64, 'n'), olInteger), nullptr);
  EXPECT_EQ(properties->Count(), 1);
}

TEST_F(DoubleTest, LastModificationTimeOnlyAnswers) {
  ReachedEngine world(Reach::InProcess);
  auto task = SavedTask(world, "stamped");
  const Dispatch item = RawDispatch(*task, Interface::TaskItem);

  try {
    item.Put("LastModificationTime", com::ToComVariant(Variant(DateTime::At(2001, 1, 1))));
    ADD_FAILURE() << "LastModificationTime took a value";
  } catch (const Error& error) {
    // The whole text is compared: interface and member, then the message and code of
    // DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(error.Description(), "TaskItem.LastModificationTime: Member not found. (0x80020003)");
  }
  // The stamp from Save is still there, so the refused put changed nothing.
  EXPECT_EQ(task->LastModificationTime(), world.clock.Now());
}

TEST_F(DoubleTest, EmptyDatesAreTheFirstOfJanuary4501AndFindAnswersNothing) {
  ReachedEngine world(Reach::InProcess);
  auto task = SavedTask(world, "plain");
  const Dispatch item = RawDispatch(*task, Interface::TaskItem);
  const Dispatch properties = RawDispatch(*task->UserProperties(), Interface::UserProperties);

  // Read past the model, so that the VARIANT itself can be examined. Its date counts days from 30
  // December 1899, which makes 1 January 1900 day 2.
  const auto due = item.Get("DueDate");
  EXPECT_EQ(due.Get().vt, VT_DATE);
  EXPECT_DOUBLE_EQ(due.Get().date, 949998.0);  // 1 January 4501
  const auto found = properties.Get("Find", {com::TextArgument("CVTaskID")});
  // A search without a hit succeeds and answers an object variant holding a null pointer, not a
  // failure or an empty variant. Callers have to test the pointer as well as the type.
  EXPECT_EQ(found.Get().vt, VT_DISPATCH);
  EXPECT_EQ(found.Get().pdispVal, nullptr);
}

TEST_F(DoubleTest, SavedTellsWhetherTheItemHoldsAChangeNotSaved) {
  ReachedEngine world(Reach::InProcess);
  auto task = SavedTask(world, "kept");
  task->UserProperties()->Add("CVTaskID", olInteger)->SetValue(Variant(std::int32_t{4}));
  task->Save();
  const Dispatch item = RawDispatch(*task, Interface::TaskItem);
  auto saved = [&] { return com::BoolOf(item.Get("Saved").Get()); };

  EXPECT_TRUE(saved());
  // None of these three puts is a change: the subject is the same, 4.0 becomes the integer 4
  // already held, and the due date was never set.
  task->SetSubject("kept");
  task->UserProperties()->Find("CVTaskID")->SetValue(Variant(4.0));
  task->SetDueDate(Variant(NoneDate()));
  EXPECT_TRUE(saved()) << "a field set to the value it holds";
  task->SetSubject("renamed");
  EXPECT_FALSE(saved());
  // Saved through the raw item, which is the same object as the model's task, so it settles the
  // change made through the model.
  item.Get("Save");
  EXPECT_TRUE(saved());
  // A new value in a user property counts as a change to the item that owns it.
  task->UserProperties()->Find("CVTaskID")->SetValue(Variant(5.0));
  EXPECT_FALSE(saved());
}

TEST_F(DoubleTest, AnEnumeratorMeetsOnlyTheItemsSavedBeforeItWasMade) {
  ReachedEngine world(Reach::InProcess);
  SavedTask(world, "one");
  auto tasks = Tasks(world);
  // Starts the enumeration before the second save. GetNext below continues this one and so ends
  // after "one".
  ASSERT_EQ(tasks->GetFirst()->Subject(), "one");

  SavedTask(world, "saved during the scan");

  EXPECT_EQ(tasks->GetNext(), nullptr);
  // Subjects calls GetFirst, which begins a new enumeration, and that one meets both items.
  EXPECT_THAT(Subjects(*tasks), ElementsAre("one", "saved during the scan"));
}

// The client rules the double applies to a task item, one case a row.
TEST_F(DoubleTest, TaskItemsFollowTheClientsTaskRules) {
  ReachedEngine world(Reach::InProcess);
  // Only the day, because a completion date carries no time of day.
  const DateTime today = world.clock.Now().DatePart();
  struct Case {
    const char* what;
    std::function<void(TaskItem&)> change;
    int status, percent;
    DateTime completed;
  };
  // Status 2 and 100 percent bring each other about, and the completion date becomes today unless
  // one is already there. In the third case the date is put first, so the status keeps 2 March and
  // only its 4:00 PM is lost. Fifty percent leaves the status at 0.
  const std::vector<Case> cases{
      {"completed by its status", [](TaskItem& t) { t.SetStatus(2); }, 2, 100, today},
      {"completed by its percent", [](TaskItem& t) { t.SetPercentComplete(100); }, 2, 100, today},
      {"completed on a given day",
       [](TaskItem& t) {
         t.SetDateCompleted(Variant("3/2/2008 4:00:00 PM"));
         t.SetStatus(2);
       },
       2, 100, DateTime::At(2008, 3, 2)},
      {"half done", [](TaskItem& t) { t.SetPercentComplete(50); }, 0, 50, NoneDate()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto task = std::dynamic_pointer_cast<TaskItem>(world.app->CreateItem(olTaskItem));
    // The item is never saved here, so the rules must act at the put itself.
    c.change(*task);
    EXPECT_EQ(task->Status(), c.status);
    EXPECT_EQ(task->PercentComplete(), c.percent);
    EXPECT_EQ(task->DateCompleted(), c.completed);
  }

  auto started = std::dynamic_pointer_cast<TaskItem>(world.app->CreateItem(olTaskItem));
  started->SetStartDate(Variant(DateTime::At(2008, 3, 3, 9, 30, 0)));
  EXPECT_EQ(started->StartDate(), DateTime::At(2008, 3, 3));
  // No due date was put, so the one read after Save comes from the start date.
  started->Save();
  EXPECT_EQ(started->DueDate(), DateTime::At(2008, 3, 3));
}

// The double reads a date text by its own locale, as the client reads one by its user's; the
// store hands over dates read by the pass's locale, so only a text put past the store swaps.
TEST_F(DoubleTest, ReadsDateTextsByItsOwnLocaleWhereTheStoreHandsOverDates) {
  ScopedEnvironment german("FERRYMARK_DOUBLE_LOCALE", "de_DE");
  ReachedEngine world(Reach::InProcess);
  auto task = SavedTask(world, "dated");

  // The store reads the month first and hands over 5 March as a date, which the German setting
  // cannot change.
  task->SetDueDate(Variant("3/5/2008"));
  EXPECT_EQ(task->DueDate(), DateTime::At(2008, 3, 5));

  // The same characters, sent as text, are read day first by the double and become 3 May.
  RawDispatch(*task, Interface::TaskItem).Put("DueDate", com::TextArgument("3/5/2008"));
  EXPECT_EQ(task->DueDate(), DateTime::At(2008, 5, 3));
}

// Items.Find takes the documented condition on a field the folder defines, which
// UserProperties.Add defines for the folder of its item; anything else fails.
TEST_F(DoubleTest, FindTakesOnlyTheDocumentedConditionOnAFieldTheFolderDefines) {
  ReachedEngine world(Reach::InProcess);
  auto tasks = Tasks(world);
  const Dispatch items = RawDispatch(*tasks, Interface::Items);
  // Sends any filter text as it stands, which FindFirstByWholeValue, taking a name and a number,
  // does not allow.
  auto find = [&](const char* filter) {
    return com::DispatchOf(items.Get("Find", {com::TextArgument(filter)}).Get());
  };
  EXPECT_FALSE(tasks->SupportsIndexedLookup());
  EXPECT_THROW(find("[CVTaskID] = 3"), Error) << "no field defined yet";

  // The value 3 is saved twice, so a search for it has two candidates. Both have the subject
  // "linked 3", so the test does not settle which one is found.
  for (const int id : {3, 4, 3}) {
    auto task = std::dynamic_pointer_cast<TaskItem>(world.app->CreateItem(olTaskItem));
    task->SetSubject("linked " + std::to_string(id));
    task->UserProperties()->Add("CVTaskID", olInteger)->SetValue(Variant(std::int32_t{id}));
    task->Save();
  }

  // Asked of the collection that answered false above, so the answer must follow the folder's
  // fields as they are now.
  EXPECT_TRUE(tasks->SupportsIndexedLookup());
  EXPECT_EQ(tasks->FindFirstByWholeValue("CVTaskID", 3)->Subject(), "linked 3");
  EXPECT_EQ(tasks->FindFirstByWholeValue("CVTaskID", 5), nullptr);
  // 3.5 must match nothing, rather than being rounded to 3 or 4, which both exist.
  EXPECT_EQ(tasks->FindFirstByWholeValue("CVTaskID", 3.5), nullptr);
  // Each filter misses the form [Name] = number in one way: no brackets, a doubled sign, a quoted
  // number, trailing text, an empty name, no comparison.
  for (const char* malformed : {"CVTaskID = 3", "[CVTaskID] == 3", "[CVTaskID] = '3'",
                                "[CVTaskID] = 3 AND", "[] = 3", "[CVTaskID]"}) {
    EXPECT_THROW(find(malformed), Error) << malformed;
  }
  EXPECT_THROW(find("[Missing] = 3"), Error);
}

// A client already running is attached to, not a second one started: here the in-process double,
// put in the running object table, answers a request for the local server.
TEST_F(DoubleTest, TheRunningClientIsAttachedToBeforeOneIsStarted) {
  ReachedEngine world(Reach::InProcess);
  // The running object table is keyed by class id, so the class name has to be registered on the
  // machine for this test to get further.
  CLSID classId{};
  ASSERT_EQ(CLSIDFromProgID(L"Outlook.Application", &classId), S_OK);
  IDispatch* running = dynamic_cast<const Dispatched&>(*world.app).DispatchPointer();
  DWORD registration = 0;
  // A strong registration makes the table hold its own reference until it is revoked.
  ASSERT_EQ(RegisterActiveObject(running, classId, ACTIVEOBJECT_STRONG, &registration), S_OK);

  auto attached = stores::automation::ConnectApplication(
      stores::automation::ServerKind::LocalServer, world.locale);
  // Revoked before the check, so that the entry does not stay behind for a later request to attach
  // to.
  RevokeActiveObject(registration, nullptr);

  EXPECT_EQ(dynamic_cast<const Dispatched&>(*attached).DispatchPointer(), running);
}

}  // namespace
}  // namespace ferrymark::automation_testing
