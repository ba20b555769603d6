#include <unistd.h>

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "control_harness.h"
#include "ferrymark/exchange/task_record.h"
#include "ferrymark/platform/error.h"
#include "host_tasks.h"
#include "host_window.h"
#include "store_access.h"

namespace ferrymark::demo {
namespace {

namespace field = exchange::field;

HostRow Row(const std::string& id, const std::string& title) {
  HostRow row;
  row[field::t_ID] = id;
  row[field::title] = title;
  row[field::p_ID] = "1";
  row[field::PC] = "0";
  row[field::s_Date] = "3/1/2008";
  row[field::d_Date] = "3/5/2008";
  row[field::ft_Date] = "1";
  row[field::c_Date] = "2/28/2008";
  row[field::stat] = "0";
  row[field::sen] = "0";
  row[field::mod_Time] = "3/1/2008 9:00:00 AM";
  return row;
}

// Sets environment variables for one scope and puts back what was there.
class ScopedEnvironment {
 public:
  void Set(const char* name, const char* value) {
    saved_.emplace_back(name, qgetenv(name));
    if (value == nullptr) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.isNull()) {
        qunsetenv(it->first);
      } else {
        qputenv(it->first, it->second);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, QByteArray>> saved_;
};

TEST(DemoHostStore, TheDefaultFolderFollowsXdgDataHomeThenHome) {
  struct Case {
    const char* xdgDataHome;
    const char* home;
    const char* folder;  // nullptr: no default, the user must name one
  };
  const Case cases[] = {
      {"/data", "/home/someone", "/data/ferrymark"},
      {"", "/home/someone", "/home/someone/.local/share/ferrymark"},
      {nullptr, "/home/someone", "/home/someone/.local/share/ferrymark"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdgDataHome ? c.xdgDataHome : "unset") + ", " +
                 (c.home ? c.home : "unset"));
    ScopedEnvironment environment;
    environment.Set("XDG_DATA_HOME", c.xdgDataHome);
    environment.Set("HOME", c.home);
    if (c.folder == nullptr) {
      EXPECT_THROW(stores::vdir::DefaultStoreFolder(), Error);
    } else {
      EXPECT_EQ(stores::vdir::DefaultStoreFolder(), std::filesystem::path(c.folder));
    }
  }
}

class DemoHostWindow : public ::testing::Test {
 protected:
  DemoHostWindow() : store(OpenStore(folder.path, factory, locale, clock)) {
    window.SetRows({Row("1", "One"), Row("2", "Two")});
    window.show();
    window.Control().SetMessageBoxes(&boxes);
  }

  QTableWidget& Table() { return *window.findChild<QTableWidget*>(); }
  QString Cell(int row, int column) { return Table().item(row, column)->text(); }
  void PressSync() {
    QTest::mouseClick(window.Control().findChild<QPushButton*>(QStringLiteral("cmdSync")),
                      Qt::LeftButton);
  }

  // A store folder of the test's own, removed afterwards.
  struct TemporaryFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("ferrymark-demo-host-" + std::to_string(::getpid()));
    TemporaryFolder() { std::filesystem::remove_all(path); }
    ~TemporaryFolder() { std::filesystem::remove_all(path); }
  } folder;
  FixedClock clock{DateTime::At(2008, 3, 1, 10, 15)};
  Locale locale{"en_US"};
  ObjectFactory factory;
  OpenedStore store;
  ferrymark::testing::ScriptedBoxes boxes;
  HostWindow window{factory, locale, clock};
};

TEST_F(DemoHostWindow, WhenTheUserSyncsThenTheTableShowsTheStoresStateAndTheLogTheEvents) {
  PressSync();

  ASSERT_EQ(store.store->Items().TaskItems().size(), 2u);
  EXPECT_EQ(Table().rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Cell(row, field::mod_Time), QStringLiteral("3/1/2008 10:15:00 AM"));
    EXPECT_EQ(Cell(row, field::ft_Date), QStringLiteral("1")) << "written back as a number";
    EXPECT_EQ(Cell(row, field::sen), QStringLiteral("0"));
  }
  EXPECT_EQ(Cell(1, field::title), QStringLiteral("Two"));

  const QString log = window.findChild<QPlainTextEdit*>()->toPlainText();
  const auto startSync = log.indexOf(QStringLiteral("StartSync: handed over 2 task(s)"));
  const auto ranOnce = log.indexOf(QStringLiteral("RanOnce: 2 record(s) written back"));
  EXPECT_GE(startSync, 0);
  EXPECT_GT(ranOnce, startSync);
}

TEST_F(DemoHostWindow, WhenTheUserEditsATaskThenItsModificationTimeIsNow) {
  clock.Set(DateTime::At(2008, 3, 2, 8, 30));
  Table().item(0, field::title)->setText(QStringLiteral("One, renamed"));
  EXPECT_EQ(Cell(0, field::mod_Time), QStringLiteral("3/2/2008 8:30:00 AM"));
  EXPECT_EQ(Cell(1, field::mod_Time), QStringLiteral("3/1/2008 9:00:00 AM"));
}

// One control runs one pass; the host places a new one, which finds the items the first made.
TEST_F(DemoHostWindow, GivenASyncedTableWhenANewControlSyncsAnEditThenTheStoreFollows) {
  PressSync();
  window.findChild<QPushButton*>(QStringLiteral("newControl"))->click();
  window.Control().SetMessageBoxes(&boxes);
  clock.Advance(60);
  Table().item(0, field::title)->setText(QStringLiteral("One, renamed"));
  PressSync();

  ASSERT_EQ(store.store->Items().TaskItems().size(), 2u) << "linked, not created again";
  EXPECT_EQ(store.store->Items().TaskItems()[0]->Subject(), "One, renamed");
}

}  // namespace
}  // namespace ferrymark::demo
