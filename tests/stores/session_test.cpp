/*
 * Follows the path from the application to its session and default folders, and checks that a
 * factory leads to the same application. The calls go through the fixture's app, while faults are
 * switched on and logons are counted on the store behind it.
 */
#include <gmock/gmock.h>

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"
#include "store_fixture.h"

namespace ferrymark::stores::memory::testing {
namespace {

using ::testing::HasSubstr;
using namespace outlook;

TEST_F(StoreTest, TheMapiNamespaceIsTheSessionAndNoOtherTypeHasOne) {
  auto mapi = app->GetNamespace("MAPI");
  ASSERT_NE(mapi, nullptr);
  // Pointers are compared, so Session and GetNamespace must hand out one and the same object,
  // whatever the case of the name.
  EXPECT_EQ(app->Session(), mapi);
  EXPECT_EQ(app->GetNamespace("mapi"), mapi);
  EXPECT_EQ(app->GetNamespace("IMAP"), nullptr);
  EXPECT_EQ(app->GetNamespace(""), nullptr);
}

TEST_F(StoreTest, AMissingNamespaceGivesNothing) {
  // The application already exists at this point, so the switch has to take effect on later calls
  // and be reversible.
  store.SetNamespaceMissing(true);
  EXPECT_EQ(app->GetNamespace("MAPI"), nullptr);
  EXPECT_EQ(app->Session(), nullptr);

  store.SetNamespaceMissing(false);
  EXPECT_NE(app->GetNamespace("MAPI"), nullptr);
}

TEST_F(StoreTest, LogonAndLogoffAreCounted) {
  auto mapi = app->GetNamespace("MAPI");
  EXPECT_FALSE(store.LoggedOn());

  mapi->Logon();
  EXPECT_TRUE(store.LoggedOn());
  mapi->Logoff();
  mapi->Logon();
  mapi->Logoff();

  EXPECT_FALSE(store.LoggedOn());
  EXPECT_EQ(store.LogonCount(), 2);
  EXPECT_EQ(store.LogoffCount(), 2);
}

TEST_F(StoreTest, DefaultFoldersAreTasksAndCalendarOnly) {
  SavedTask("task");
  EXPECT_EQ(FolderItems(olFolderTasks)->Count(), 1);
  EXPECT_EQ(FolderItems(olFolderCalendar)->Count(), 0);

  auto mapi = app->GetNamespace("MAPI");
  for (int folderType : {0, 6, 10, 16}) {
    SCOPED_TRACE(folderType);
    try {
      mapi->GetDefaultFolder(folderType);
      // Reached only if no error was thrown; the loop then goes on, so each folder number is
      // reported by itself.
      ADD_FAILURE() << "a folder was given";
    } catch (const Error& error) {
      EXPECT_THAT(error.Description(), HasSubstr(std::to_string(folderType)));
    }
  }
}

TEST_F(StoreTest, TheFactoryCreatesThisStoresApplication) {
  ObjectFactory factory;
  store.RegisterApplication(factory);

  // The factory must give the application the store already has, not a second one.
  EXPECT_EQ(CreateApplication(factory), store.Application());
  EXPECT_EQ(store.Application(), app);
}

}  // namespace
}  // namespace ferrymark::stores::memory::testing
