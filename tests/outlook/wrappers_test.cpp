/*
 * Checks that the task and appointment wrappers hand each call to the item they hold, and that the
 * object factory creates the helper classes. Wrappers without an item are run through lists of
 * calls that must all fail; wrappers with one are compared with the item itself, first writing
 * through the wrapper and reading the item, then the other way round. The items come from a store
 * that can be made to fail, so errors can be followed through a wrapper. The last tests work on
 * the factory, where a class can be replaced by one that throws.
 */
#include "ferrymark/outlook/wrappers.h"

#include <gmock/gmock.h>

#include <functional>

#include "faulty_store.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"

namespace ferrymark::outlook {
namespace {

// Pairs a call with the member's name, which is used only to label a failure in the trace.
template <typename Wrapper>
struct WrapperCall {
  const char* member;
  std::function<void(Wrapper&)> call;
};

// What both wrappers answer, for either of them.
template <typename Wrapper>
std::vector<WrapperCall<Wrapper>> SharedMembers() {
  // The list is kept by hand, so a member added to both wrappers is tested without an item only
  // once it is entered here. Results are dropped, since the calls are expected to throw.
  return {
      {"UserProperties", [](Wrapper& w) { w.UserProperties(); }},
      {"Subject", [](Wrapper& w) { w.Subject(); }},
      {"SetSubject", [](Wrapper& w) { w.SetSubject("s"); }},
      {"Importance", [](Wrapper& w) { w.Importance(); }},
      {"SetImportance", [](Wrapper& w) { w.SetImportance(1); }},
      {"Body", [](Wrapper& w) { w.Body(); }},
      {"SetBody", [](Wrapper& w) { w.SetBody("b"); }},
      {"Sensitivity", [](Wrapper& w) { w.Sensitivity(); }},
      {"SetSensitivity", [](Wrapper& w) { w.SetSensitivity(0); }},
      {"IsRecurring", [](Wrapper& w) { w.IsRecurring(); }},
      {"GetRecurrencePattern", [](Wrapper& w) { w.GetRecurrencePattern(); }},
      {"ClearRecurrencePattern", [](Wrapper& w) { w.ClearRecurrencePattern(); }},
      {"Save", [](Wrapper& w) { w.Save(); }},
      {"LastModificationTime", [](Wrapper& w) { w.LastModificationTime(); }},
  };
}

// Wrapper is deduced from the vector, so the same loop serves both lists.
template <typename Wrapper>
void ExpectEveryMemberNeedsAnItem(std::vector<WrapperCall<Wrapper>> calls) {
  // Default-constructed and never given an item. One wrapper serves all the calls, since none of
  // them supplies an item.
  Wrapper wrapper;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.member);
    try {
      c.call(wrapper);
      // Reached only if the call returned. ADD_FAILURE records the failure and goes on, so one run
      // names every member that answered.
      ADD_FAILURE() << "answered without an item";
    } catch (const Error& error) {
      // The text is compared as well, so an error of another kind, such as one about a bad value,
      // does not pass for the missing item.
      EXPECT_EQ(error.Description(), descriptions::kObjectRequired);
    }
  }
}

TEST(WrappersTest, WithoutAnItemEveryMemberFailsWithObjectRequired) {
  auto taskCalls = SharedMembers<TaskWrapper>();
  // The setters get valid arguments, the none date for dates, so that the missing item is the one
  // reason left for them to fail.
  taskCalls.insert(taskCalls.end(),
                   {
                       {"PercentComplete", [](TaskWrapper& w) { w.PercentComplete(); }},
                       {"SetPercentComplete", [](TaskWrapper& w) { w.SetPercentComplete(1); }},
                       {"StartDate", [](TaskWrapper& w) { w.StartDate(); }},
                       {"SetStartDate", [](TaskWrapper& w) { w.SetStartDate(NoneDate()); }},
                       {"DueDate", [](TaskWrapper& w) { w.DueDate(); }},
                       {"SetDueDate", [](TaskWrapper& w) { w.SetDueDate(NoneDate()); }},
                       {"DateCompleted", [](TaskWrapper& w) { w.DateCompleted(); }},
                       {"SetDateCompleted", [](TaskWrapper& w) { w.SetDateCompleted(NoneDate()); }},
                       {"Status", [](TaskWrapper& w) { w.Status(); }},
                       {"SetStatus", [](TaskWrapper& w) { w.SetStatus(1); }},
                   });
  ExpectEveryMemberNeedsAnItem(taskCalls);

  auto appointmentCalls = SharedMembers<AppointmentWrapper>();
  appointmentCalls.insert(
      appointmentCalls.end(),
      {
          {"Start", [](AppointmentWrapper& w) { w.Start(); }},
          {"SetStart", [](AppointmentWrapper& w) { w.SetStart(NoneDate()); }},
          {"AllDayEvent", [](AppointmentWrapper& w) { w.AllDayEvent(); }},
          {"SetAllDayEvent", [](AppointmentWrapper& w) { w.SetAllDayEvent(true); }},
      });
  ExpectEveryMemberNeedsAnItem(appointmentCalls);
}

// Gives each test one item of each kind, held both directly and through its wrapper. Since the two
// sides share the same object, a change made on one must be seen on the other.
class WrappedItemsTest : public ::testing::Test {
 public:
  WrappedItemsTest() {
    // CreateItem answers with a general type, so the result is cast to the kind that was asked
    // for.
    task = std::dynamic_pointer_cast<TaskItem>(store.Application()->CreateItem(olTaskItem));
    appointment = std::dynamic_pointer_cast<AppointmentItem>(
        store.Application()->CreateItem(olAppointmentItem));
    taskWrapper.SetItem(task);
    appointmentWrapper.SetItem(appointment);
  }

  // The clock and locale must be declared before the store, which is built from them. The store
  // follows this very clock: moving it on in a test changes the times of later saves.
  FixedClock clock{DateTime::At(2008, 3, 5, 10, 15)};
  Locale locale{"en_US"};
  ferrymark::testing::FaultyStore store{clock, locale};
  std::shared_ptr<TaskItem> task;
  std::shared_ptr<AppointmentItem> appointment;
  TaskWrapper taskWrapper;
  AppointmentWrapper appointmentWrapper;
};

TEST_F(WrappedItemsTest, TaskWrapperPutsIntoAndReadsFromItsItem) {
  taskWrapper.SetSubject("Write report");
  taskWrapper.SetBody("two pages");
  taskWrapper.SetImportance(2);
  taskWrapper.SetSensitivity(1);
  taskWrapper.SetPercentComplete(50);
  // Dates can be given as text or as a DateTime. The text is read by the en_US locale, month
  // first, so "3/1/2008" is 1 March.
  taskWrapper.SetStartDate("3/1/2008");
  taskWrapper.SetDueDate(DateTime::At(2008, 3, 9));
  taskWrapper.SetDateCompleted("3/8/2008 5:00:00 PM");
  taskWrapper.SetStatus(2);
  taskWrapper.UserProperties()->Add("CVTaskID", olInteger)->SetValue(12);
  // Fetching the pattern also makes the item recur; setting the type then acts on the item's own
  // pattern, as the read through the item shows.
  taskWrapper.GetRecurrencePattern()->SetRecurrenceType(olRecursWeekly);

  EXPECT_EQ(task->Subject(), "Write report");
  EXPECT_EQ(task->Body(), "two pages");
  EXPECT_EQ(task->Importance(), 2);
  EXPECT_EQ(task->Sensitivity(), 1);
  EXPECT_EQ(task->PercentComplete(), 50);
  EXPECT_EQ(task->StartDate(), DateTime::At(2008, 3, 1));
  EXPECT_EQ(task->DueDate(), DateTime::At(2008, 3, 9));
  // "5:00:00 PM" must arrive as 17:00, so the time part is not dropped.
  EXPECT_EQ(task->DateCompleted(), DateTime::At(2008, 3, 8, 17, 0));
  EXPECT_EQ(task->Status(), 2);
  EXPECT_EQ(task->UserProperties()->Item("CVTaskID")->Value(), Variant(std::int32_t{12}));
  EXPECT_EQ(task->GetRecurrencePattern()->RecurrenceType(), olRecursWeekly);

  // Every value differs from the one set above, so a wrapper that kept its own copy instead of
  // asking the item would answer with the old one.
  task->SetSubject("Edit report");
  task->SetBody("one page");
  task->SetImportance(0);
  task->SetSensitivity(3);
  task->SetPercentComplete(75);
  task->SetStartDate("3/2/2008");
  task->SetDueDate("3/10/2008");
  task->SetDateCompleted("3/11/2008");
  task->SetStatus(4);

  EXPECT_EQ(taskWrapper.Subject(), "Edit report");
  EXPECT_EQ(taskWrapper.Body(), "one page");
  EXPECT_EQ(taskWrapper.Importance(), 0);
  EXPECT_EQ(taskWrapper.Sensitivity(), 3);
  EXPECT_EQ(taskWrapper.PercentComplete(), 75);
  EXPECT_EQ(taskWrapper.StartDate(), DateTime::At(2008, 3, 2));
  EXPECT_EQ(taskWrapper.DueDate(), DateTime::At(2008, 3, 10));
  EXPECT_EQ(taskWrapper.DateCompleted(), DateTime::At(2008, 3, 11));
  EXPECT_EQ(taskWrapper.Status(), 4);
  // Still true from the weekly pattern set at the start; the changes made on the item in between
  // do not remove it.
  EXPECT_TRUE(taskWrapper.IsRecurring());

  taskWrapper.ClearRecurrencePattern();
  EXPECT_FALSE(task->IsRecurring());
}

TEST_F(WrappedItemsTest, AppointmentWrapperPutsIntoAndReadsFromItsItem) {
  appointmentWrapper.SetSubject("Review");
  appointmentWrapper.SetBody("room 4");
  appointmentWrapper.SetImportance(0);
  appointmentWrapper.SetSensitivity(2);
  appointmentWrapper.SetStart("3/9/2008");
  appointmentWrapper.SetAllDayEvent(true);
  // The property is of a date type, so the text is converted when it is set: the check further
  // down expects a DateTime in the Variant, not a string.
  appointmentWrapper.UserProperties()->Add("CVStartDate", olDateTime)->SetValue("3/1/2008");
  // The result is ignored on purpose: asking for the pattern is enough to make the item recur,
  // which is checked below. Code that only wants to know whether an item recurs must therefore
  // call IsRecurring.
  appointmentWrapper.GetRecurrencePattern();

  EXPECT_EQ(appointment->Subject(), "Review");
  EXPECT_EQ(appointment->Body(), "room 4");
  EXPECT_EQ(appointment->Importance(), 0);
  EXPECT_EQ(appointment->Sensitivity(), 2);
  EXPECT_EQ(appointment->Start(), DateTime::At(2008, 3, 9));
  EXPECT_TRUE(appointment->AllDayEvent());
  EXPECT_EQ(appointment->UserProperties()->Find("CVStartDate")->Value(),
            Variant(DateTime::At(2008, 3, 1)));
  EXPECT_TRUE(appointment->IsRecurring());

  appointment->SetSubject("Review, moved");
  appointment->SetBody("room 5");
  appointment->SetImportance(2);
  appointment->SetSensitivity(0);
  // A start with a time of day, to go with the all-day flag being cleared next.
  appointment->SetStart(DateTime::At(2008, 3, 10, 14, 0));
  appointment->SetAllDayEvent(false);

  EXPECT_EQ(appointmentWrapper.Subject(), "Review, moved");
  EXPECT_EQ(appointmentWrapper.Body(), "room 5");
  EXPECT_EQ(appointmentWrapper.Importance(), 2);
  EXPECT_EQ(appointmentWrapper.Sensitivity(), 0);
  EXPECT_EQ(appointmentWrapper.Start(), DateTime::At(2008, 3, 10, 14, 0));
  EXPECT_FALSE(appointmentWrapper.AllDayEvent());
  EXPECT_TRUE(appointmentWrapper.IsRecurring());

  appointmentWrapper.ClearRecurrencePattern();
  EXPECT_FALSE(appointment->IsRecurring());
}

TEST_F(WrappedItemsTest, WrappersSaveTheirItems) {
  // Advance counts in seconds. The clock starts at 10:15, so the appointment is saved at 10:16 and
  // the task item, after another 60, at 10:17.
  clock.Advance(60);
  appointmentWrapper.Save();
  clock.Advance(60);
  taskWrapper.Save();

  // The save numbers run across both kinds of item, beginning at 1, which lets other tests compare
  // the order in which a task item and an appointment were saved.
  EXPECT_EQ(store.SaveSequence(*appointment), 1u);
  EXPECT_EQ(store.SaveSequence(*task), 2u);
  EXPECT_EQ(taskWrapper.LastModificationTime(), DateTime::At(2008, 3, 5, 10, 17));
  EXPECT_EQ(appointmentWrapper.LastModificationTime(), DateTime::At(2008, 3, 5, 10, 16));
}

TEST_F(WrappedItemsTest, WrappersPassTheItemsFailuresOn) {
  // Failures are named by item type and member, so this one leaves the appointment's SetSubject
  // alone.
  store.FailOn("TaskItem.SetSubject", "The item is open in another window");
  try {
    taskWrapper.SetSubject("x");
    ADD_FAILURE() << "the failure was swallowed";
  } catch (const Error& error) {
    EXPECT_EQ(error.Description(), "The item is open in another window");
  }
  // No failure is set up here: the text is not a date the item can read, and the error from that
  // conversion must come through the wrapper as well.
  EXPECT_THROW(appointmentWrapper.SetStart("tomorrow"), Error);
}

TEST(ObjectsTest, HelperClassesAreCreatedAnewUnderTheirClassNames) {
  ObjectFactory factory;
  RegisterHelperClasses(factory);

  // The first objects are held until the end. If they were released, a new object could get the
  // same address and the comparisons below would prove nothing.
  auto firstHelper = CreateMapiHelper(factory);
  auto firstTaskWrapper = CreateTaskWrapper(factory);
  auto firstAppointmentWrapper = CreateAppointmentWrapper(factory);

  EXPECT_NE(CreateMapiHelper(factory), firstHelper);
  EXPECT_NE(CreateTaskWrapper(factory), firstTaskWrapper);
  EXPECT_NE(CreateAppointmentWrapper(factory), firstAppointmentWrapper);
  // A wrapper comes from the factory empty; it is of no use until SetItem gives it an item.
  EXPECT_EQ(firstTaskWrapper->Item(), nullptr);
  EXPECT_EQ(firstAppointmentWrapper->Item(), nullptr);
  // The general CreateObject call must give the same class under the registered name as the typed
  // function does.
  EXPECT_NE(std::dynamic_pointer_cast<TaskWrapper>(factory.CreateObject(kTaskWrapperClass)),
            nullptr);
}

TEST(ObjectsTest, EachHelperFailsWhenItsOwnClassCannotBeCreated) {
  // Ties each class name to the function that should depend on it, and on no other.
  const struct {
    std::string_view className;
    std::function<void(const ObjectFactory&)> create;
  } helpers[] = {
      {kApplicationClass, [](const ObjectFactory& f) { CreateApplication(f); }},
      {kMapiHelperClass, [](const ObjectFactory& f) { CreateMapiHelper(f); }},
      {kTaskWrapperClass, [](const ObjectFactory& f) { CreateTaskWrapper(f); }},
      {kAppointmentWrapperClass, [](const ObjectFactory& f) { CreateAppointmentWrapper(f); }},
  };
  FixedClock clock{DateTime::At(2008, 3, 5)};
  Locale locale{"en_US"};
  // Needed only to register the application class, which one of the four functions creates.
  stores::memory::Store store{clock, locale};
  for (const auto& failing : helpers) {
    SCOPED_TRACE(failing.className);
    // A new factory for each round, so the class broken in the round before works again.
    ObjectFactory factory;
    RegisterHelperClasses(factory);
    store.RegisterApplication(factory);
    // Must come after the normal registrations, since the later one for a name replaces the
    // earlier. Register is given a std::string, hence the conversion from string_view.
    factory.Register(std::string(failing.className),
                     []() -> std::shared_ptr<Object> { throw Error("Class not registered"); });

    // With one class broken, its own function must throw and the other three must still succeed,
    // which shows that no function creates another's class along the way.
    for (const auto& helper : helpers) {
      if (helper.className == failing.className) {
        EXPECT_THROW(helper.create(factory), Error);
      } else {
        EXPECT_NO_THROW(helper.create(factory)) << helper.className;
      }
    }
  }
}

}  // namespace
}  // namespace ferrymark::outlook
