#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrymark/platform/error.h"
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
using stores::automation::ComRef;
using stores::automation::Connection;
using stores::automation::Dispatch;
using stores::automation::Dispatched;
using stores::automation::Interface;
using stores::automation::LongArgument;

// The dispatch interface behind an object of the model, for calls the model does not make.
template <typename Model>
Dispatch RawDispatch(const Model& object, Interface kind) {
  IDispatch* dispatch = dynamic_cast<const Dispatched&>(object).DispatchPointer();
  static const Locale locale("en_US");
  return Dispatch(std::make_shared<Connection>(locale), kind, ComRef<IDispatch>::Share(dispatch));
}

std::vector<std::string> Subjects(ItemCollection& items) {
  std::vector<std::string> subjects;
  for (auto item = items.GetFirst(); item; item = items.GetNext()) {
    subjects.push_back(item->Subject());
  }
  return subjects;
}

class DoubleTest : public ::testing::Test {
 public:
  std::shared_ptr<TaskItem> SavedTask(ReachedEngine& world, const std::string& subject) {
    auto task = std::dynamic_pointer_cast<TaskItem>(world.app->CreateItem(olTaskItem));
    task->SetSubject(subject);
    task->Save();
    return task;
  }
  static std::shared_ptr<ItemCollection> Tasks(ReachedEngine& world) {
    return world.app->GetNamespace("MAPI")->GetDefaultFolder(olFolderTasks)->Items();
  }
};

TEST_F(DoubleTest, ReversedItHandsTheFoldersItemsOutBackwardsAndTheStorePassesThatOn) {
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
                       stores::automation::DispatchOf(items.Get("Item", {LongArgument(1)}).Get()));
  EXPECT_EQ(stores::automation::TextOf(first.Get("Subject").Get()), "one");
  EXPECT_THROW(items.Get("Item", {LongArgument(0)}), Error);
  EXPECT_THROW(items.Get("Item", {LongArgument(3)}), Error);
}

TEST_F(DoubleTest, AddRefusesLongNamesAndNamesWithBracketsUnderscoresOrHashes) {
  ReachedEngine world(Reach::InProcess);
  auto properties = SavedTask(world, "named")->UserProperties();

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
  EXPECT_NE(properties->Add(std::string(64, 'n'), olInteger), nullptr);
  EXPECT_EQ(properties->Count(), 1);
}

TEST_F(DoubleTest, LastModificationTimeOnlyAnswers) {
  ReachedEngine world(Reach::InProcess);
  auto task = SavedTask(world, "stamped");
  const Dispatch item = RawDispatch(*task, Interface::TaskItem);

  try {
    item.Put("LastModificationTime",
             stores::automation::ToComVariant(Variant(DateTime::At(2001, 1, 1))));
    ADD_FAILURE() << "LastModificationTime took a value";
  } catch (const Error& error) {
    EXPECT_EQ(error.Description(), "TaskItem.LastModificationTime: Member not found. (0x80020003)");
  }
  EXPECT_EQ(task->LastModificationTime(), world.clock.Now());
}

TEST_F(DoubleTest, EmptyDatesAreTheFirstOfJanuary4501AndFindAnswersNothing) {
  ReachedEngine world(Reach::InProcess);
  auto task = SavedTask(world, "plain");
  const Dispatch item = RawDispatch(*task, Interface::TaskItem);
  const Dispatch properties = RawDispatch(*task->UserProperties(), Interface::UserProperties);

  const auto due = item.Get("DueDate");
  EXPECT_EQ(due.Get().vt, VT_DATE);
  EXPECT_DOUBLE_EQ(due.Get().date, 949998.0);  // 1 January 4501
  const auto found = properties.Get("Find", {stores::automation::TextArgument("CVTaskID")});
  EXPECT_EQ(found.Get().vt, VT_DISPATCH);
  EXPECT_EQ(found.Get().pdispVal, nullptr);
}

}  // namespace
}  // namespace ferrymark::automation_testing
