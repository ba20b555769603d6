#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "cli_fixture.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/stores/store.h"
#include "ferrymark/stores/vdir/store.h"
#include "second_client.h"
#include "test_servers.h"

// What a host sees of a persisted store is the same whichever backend keeps it, a folder or a
// CalDAV server: items saved are there for the next reader once committed, another writer's
// change is read by the next session and refused to a save or delete over it, a delete removes
// the item.
namespace ferrymark::cli {
namespace {

using stores::caldav::testing::ServerKind;
using stores::caldav::testing::TestServer;

// A session as the control opens one: the application from the factory, its namespace, Logon.
struct Session {
  explicit Session(stores::ItemStore& store) {
    store.RegisterApplication(factory);
    application = outlook::CreateApplication(factory);
    mapi = application->GetNamespace("MAPI");
    mapi->Logon();
  }

  // A task item linked to the host task, saved.
  std::shared_ptr<outlook::TaskItem> SaveTask(int id, const std::string& subject) {
    auto task =
        std::dynamic_pointer_cast<outlook::TaskItem>(application->CreateItem(outlook::olTaskItem));
    task->SetSubject(subject);
    outlook::SetUserProperty(*task, outlook::prop::CVTaskID, outlook::olInteger,
                             Variant(std::int32_t{id}));
    task->Save();
    return task;
  }

  ObjectFactory factory;
  std::shared_ptr<outlook::Application> application;
  std::shared_ptr<outlook::Namespace> mapi;
};

class StoreContract : public OverPersistedStore {
 protected:
  void SetUp() override {
    OverPersistedStore::SetUp();
    settings_.location = location_;
  }

  std::unique_ptr<stores::ItemStore> NewStore() {
    return stores::MakeStore(settings_, clock_, locale_);
  }
  // A first session saves two linked task items and ends; the next one opens and finds them.
  std::unique_ptr<Session> TwoSavedTasks(stores::ItemStore& store, const std::string& first,
                                         const std::string& second) {
    {
      Session saving(store);
      saving.SaveTask(1, first);
      saving.SaveTask(2, second);
      saving.mapi->Logoff();
    }
    auto session = std::make_unique<Session>(store);
    EXPECT_EQ(store.Items().TaskItems().size(), 2u);
    return session;
  }
  // The subjects of the task items a new reader of the store finds.
  std::vector<std::string> SubjectsRead() {
    const auto reader = NewStore();
    reader->Open();
    std::vector<std::string> subjects;
    for (const auto& task : reader->Items().TaskItems()) subjects.push_back(task->Subject());
    return subjects;
  }

  FixedClock clock_{DateTime::At(2008, 3, 5, 10, 15, 0)};
  Locale locale_{"en_US"};
  stores::StoreSettings settings_;
};

using Names = std::vector<std::string>;

TEST_P(StoreContract, SavesAreThereForTheNextReaderOnceCommittedInTheOrderOfTheirFirstSave) {
  const auto store = NewStore();
  Session session(*store);
  session.SaveTask(1, "First");
  auto second = session.SaveTask(2, "Second");
  second->SetSubject("Second renamed");
  second->Save();
  session.mapi->CommitSaves();
  EXPECT_EQ(other_->Summary(2, "VTODO"), "Second renamed") << "in the store before Logoff";
  session.mapi->Logoff();

  EXPECT_EQ(SubjectsRead(), (Names{"First", "Second renamed"}));
  EXPECT_EQ(store->Writes().taskItemsCreated, 2);
  EXPECT_EQ(store->Writes().taskItemsUpdated, 1);
}

TEST_P(StoreContract, AnotherWritersChangeIsRefusedToASaveAndReadByTheNextSession) {
  const auto store = NewStore();
  const auto session = TwoSavedTasks(*store, "Mine", "Removed elsewhere");
  auto tasks = store->Items().TaskItems();
  ASSERT_EQ(tasks.size(), 2u);
  ASSERT_TRUE(other_->Edit(1, "VTODO", "Theirs", StampNow()));
  ASSERT_TRUE(other_->Remove(2, "VTODO"));

  // Refused by the save, or by the commit where the backend sends its writes then.
  tasks[0]->SetSubject("Mine again");
  try {
    tasks[0]->Save();
    session->mapi->CommitSaves();
    ADD_FAILURE() << "a save over another writer's change went through";
  } catch (const Error& error) {
    EXPECT_NE(error.Description().find("since this pass read it"), std::string::npos)
        << error.Description();
  }
  session->mapi->Logoff();
  EXPECT_EQ(other_->Summary(1, "VTODO"), "Theirs");

  // The next session reads the change in the item's place, and the removed item is gone.
  Session next(*store);
  tasks = store->Items().TaskItems();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]->Subject(), "Theirs");
  tasks[0]->SetSubject("Mine over theirs");
  tasks[0]->Save();
  next.mapi->Logoff();
  EXPECT_EQ(other_->Summary(1, "VTODO"), "Mine over theirs");
}

TEST_P(StoreContract, ADeleteRemovesTheItemUnlessAnotherWriterChangedIt) {
  const auto store = NewStore();
  const auto session = TwoSavedTasks(*store, "Deleted", "Changed elsewhere");
  const auto tasks = store->Items().TaskItems();
  ASSERT_EQ(tasks.size(), 2u);
  ASSERT_TRUE(other_->Edit(2, "VTODO", "Theirs", StampNow()));
  store->Items().Delete(*tasks[0]);
  EXPECT_THROW(store->Items().Delete(*tasks[1]), Error);
  session->mapi->Logoff();
  EXPECT_EQ(SubjectsRead(), Names{"Theirs"});
}

// A backend that puts its writes in place only at the commit (the folder) can fail there; the
// failure is told to whoever commits, and the writes wait for the next try.
TEST_P(StoreContract, ACommitThatFailsKeepsItsWritesForTheNextTry) {
  if (GetParam().server) GTEST_SKIP() << "a server refuses writes one by one, for another pass";
  const auto store = NewStore();
  auto& folderStore = dynamic_cast<stores::vdir::VdirStore&>(*store);
  Session session(*store);
  session.SaveTask(1, "Waiting");
  bool failed = false;
  folderStore.BeforeFilesReplaced([&] {
    if (failed) return;
    failed = true;
    throw Error("No space left on device");
  });
  EXPECT_THROW(session.mapi->CommitSaves(), Error);
  EXPECT_EQ(other_->Summary(1, "VTODO"), "(none)");
  session.mapi->CommitSaves();
  EXPECT_EQ(other_->Summary(1, "VTODO"), "Waiting");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::ValuesIn(PersistedStores()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrymark::cli
