/*
 * Drives the demo host's window as a user would and checks the table, the rows behind it, the log,
 * the task file and the store. The fixture opens a folder store and gives the window the same
 * factory, clock and locale, so a click on the sync button can be checked from both sides. Other
 * tests cover the default store folder and a sync with a CalDAV server. The clock is fixed, so the
 * modification times are exact.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "control_harness.h"
#include "ferrymark/exchange/task_file.h"
#include "ferrymark/exchange/task_record.h"
#include "ferrymark/platform/error.h"
#include "host_window.h"
#include "store_access.h"
#include "task_columns.h"
#include "temporary_folder.h"
#include "test_servers.h"

namespace ferrymark::demo {
namespace {

namespace field = exchange::field;

// Makes a complete row in the host's text form. Its modification time of 9:00 is earlier than the
// fixture's clock at 10:15, so a test can tell a row that was stamped anew from one left alone.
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
    // The old value is saved before the change. Setting the same name twice is fine, since each
    // call adds its own entry.
    saved_.emplace_back(name, qgetenv(name));
    if (value == nullptr) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
  ~ScopedEnvironment() {
    // Restores in reverse order, so that for a name set twice the oldest value is put back last
    // and wins.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      // qgetenv gives a null array for an unset variable and an empty but non-null one for a
      // variable set to nothing; isNull keeps the two apart, where isEmpty would not.
      if (it->second.isNull()) {
        qunsetenv(it->first);
      } else {
        qputenv(it->first, it->second);
      }
    }
  }

 private:
  // The names are kept as pointers, not copies, so they must outlive this object; string literals
  // do.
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
      // A relative one is invalid and ignored.
      {"data", "/home/someone", "/home/someone/.local/share/ferrymark"},
      {"data", nullptr, nullptr},
      {nullptr, "/home/someone", "/home/someone/.local/share/ferrymark"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdgDataHome ? c.xdgDataHome : "unset") + ", " +
                 (c.home ? c.home : "unset"));
    // Created inside the loop, so each case's variables are put back before the next case sets its
    // own.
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
  // Members are built in the order they are declared below, not in the order written here: folder,
  // clock, locale and factory exist before the store that needs them. Destruction runs backwards,
  // so the window goes first and the folder is removed last.
  DemoHostWindow() : store(OpenStore((folder.path / "store").string(), factory, locale, clock)) {
    window.SetRows({Row("1", "One"), Row("2", "Two")});
    window.show();
    // Message boxes go to the scripted ones, so no real dialog waits for an answer. The setting
    // belongs to this control and has to be repeated for a new one.
    window.Control().SetMessageBoxes(&boxes);
  }

  QTableWidget& Table() { return *window.findChild<QTableWidget*>(); }
  QString Cell(int row, int column) { return Table().item(row, column)->text(); }
  bool Ticked(int row, int column) {
    return Table().item(row, column)->checkState() == Qt::Checked;
  }
  // The click is handled before mouseClick returns, so a test can check the results of the pass
  // straight away.
  void PressSync() {
    QTest::mouseClick(window.Control().findChild<QPushButton*>(QStringLiteral("cmdSync")),
                      Qt::LeftButton);
  }

  // A folder of the test's own for the store and the task file, removed afterwards.
  struct TemporaryFolder {
    // The process id keeps test processes that run at the same time in separate folders. Ids get
    // reused, so the constructor also clears what an earlier run may have left.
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
  std::filesystem::path taskFile = folder.path / "tasks.txt";
  HostWindow window{factory, locale, clock, taskFile};
};

TEST_F(DemoHostWindow, WhenTheUserSyncsThenTheTableShowsTheStoresStateAndTheLogTheEvents) {
  PressSync();

  ASSERT_EQ(store.store->Items().TaskItems().size(), 2u);
  EXPECT_EQ(Table().rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    // The pass replaced the row's 9:00 with the clock's 10:15.
    EXPECT_EQ(Cell(row, field::mod_Time), QStringLiteral("3/1/2008 10:15:00 AM"));
    EXPECT_EQ(window.Rows()[row][field::ft_Date], "1") << "kept as a number";
    EXPECT_EQ(window.Rows()[row][field::sen], "0");
    EXPECT_TRUE(Ticked(row, field::ft_Date));
    EXPECT_FALSE(Ticked(row, field::sen));
  }
  EXPECT_EQ(Cell(1, field::title), QStringLiteral("Two"));

  const QString log = window.findChild<QPlainTextEdit*>()->toPlainText();
  // indexOf gives -1 for a missing text. Requiring the first position to be at least 0 and the
  // second to be greater proves that both entries exist and in which order.
  const auto startSync = log.indexOf(QStringLiteral("StartSync: handed over 2 task(s)"));
  const auto ranOnce = log.indexOf(QStringLiteral("RanOnce: 2 record(s) written back"));
  EXPECT_GE(startSync, 0);
  EXPECT_GT(ranOnce, startSync);
}

TEST_F(DemoHostWindow, WhenTheUserEditsATaskThenItsModificationTimeIsNow) {
  // The clock moves after the window was built, so the stamp must be read from it at the time of
  // the edit. The second row keeps 9:00, as only the edited row is stamped.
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
  // Moves the clock past the first pass, so that the edited row carries a later time than the
  // 10:15 that pass wrote.
  clock.Advance(60);
  Table().item(0, field::title)->setText(QStringLiteral("One, renamed"));
  PressSync();

  ASSERT_EQ(store.store->Items().TaskItems().size(), 2u) << "linked, not created again";
  EXPECT_EQ(store.store->Items().TaskItems()[0]->Subject(), "One, renamed");
}

TEST_F(DemoHostWindow, TheTableReadsInWordsWhileTheRowsKeepTheHostsText) {
  HostRow odd = Row("3", "Odd forms");
  odd[field::p_ID] = "";                 // normal
  odd[field::comp_Date] = "01/01/4501";  // none
  odd[field::ft_Date] = "-1";            // yes
  odd[field::sen] = "-1";                // no: only above zero is private
  odd[field::stat] = "7";                // in progress
  odd[field::r_ID] = "4";
  window.SetRows({Row("1", "One"), odd});

  const struct {
    int column;
    const char* title;
    const char* shown;
  } columns[] = {
      {field::title, "Title", "Odd forms"}, {field::p_ID, "Priority", "Normal"},
      {field::s_Date, "Start", "3/1/2008"}, {field::comp_Date, "Done", ""},
      {field::r_ID, "Repeats", "Yearly"},   {field::stat, "Status", "In progress"},
      {field::v_Date, "Viewed", ""},
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(Table().horizontalHeaderItem(c.column)->text(), QString::fromLatin1(c.title));
    EXPECT_EQ(Cell(1, c.column), QString::fromLatin1(c.shown));
  }
  EXPECT_TRUE(Ticked(1, field::ft_Date));
  EXPECT_FALSE(Ticked(1, field::sen));

  // What the control receives is the rows' own text, read at StartSync.
  QString handedOver;
  // A direct connection runs the lambda inside the emission, while the control is still at
  // StartSync. Qt calls slots in the order they were connected, so this one sees what those
  // connected earlier have handed over.
  QObject::connect(
      &window.Control(), &qt::FerrymarkWidget::StartSync, &window,
      [&] { handedOver = window.Control().Tasking(); }, Qt::DirectConnection);
  PressSync();
  // The odd forms must go out as they are: "-1" stays "-1" although the table shows it as a tick
  // or no tick.
  EXPECT_EQ(handedOver.toStdString(), exchange::TaskStringOf({Row("1", "One"), odd}));
}

TEST_F(DemoHostWindow, WhenTheUserEditsInWordsThenTheRowTakesTheHostsFormAndIsNewer) {
  clock.Set(DateTime::At(2008, 3, 2, 8, 30));
  // The edits run in this order on the same row, so later ones start from what earlier ones left:
  // the repeat becomes "2" and is then cleared.
  const struct {
    int column;
    const char* typed;
    const char* stored;  // nullptr: refused, the row keeps what it had
  } edits[] = {
      {field::p_ID, "High", "2"},
      {field::stat, "Complete", "2"},
      {field::r_ID, "Weekly", "2"},
      {field::r_ID, "", ""},
      {field::d_Date, "3/9/2008", "3/9/2008"},
      {field::d_Date, "", ""},
      {field::s_Date, "3/32/2008", nullptr},
      {field::p_ID, "Urgent", nullptr},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(std::string(e.typed) + " in column " + std::to_string(e.column));
    // A copy is needed, because the edit may change the row's text in place.
    const std::string before = window.Rows()[0][e.column];
    Table().item(0, e.column)->setText(QString::fromLatin1(e.typed));
    EXPECT_EQ(window.Rows()[0][e.column], e.stored ? e.stored : before);
    // The cell is written again from the stored text, even after a refusal. When "Urgent" is
    // refused, the row still holds "2" and the cell goes back to "High".
    EXPECT_EQ(Cell(0, e.column), Shown(e.column, window.Rows()[0][e.column], locale));
  }
  EXPECT_EQ(window.Rows()[0][field::mod_Time], "3/2/2008 8:30:00 AM");
  EXPECT_NE(window.findChild<QPlainTextEdit*>()->toPlainText().indexOf(
                QStringLiteral("not taken: \"3/32/2008\" is no Start value")),
            -1);

  // These two columns are edited by their tick, not by text. The row starts with "1" and "0", so
  // both changes are real ones.
  Table().item(1, field::ft_Date)->setCheckState(Qt::Unchecked);
  Table().item(1, field::sen)->setCheckState(Qt::Checked);
  EXPECT_EQ(window.Rows()[1][field::ft_Date], "0");
  EXPECT_EQ(window.Rows()[1][field::sen], "1");
  EXPECT_EQ(window.Rows()[1][field::mod_Time], "3/2/2008 8:30:00 AM");
}

TEST_F(DemoHostWindow, GivenATaskFileWhenAPassRunsThenTheFileHoldsTheListAsThePassLeftIt) {
  PressSync();
  ASSERT_TRUE(std::filesystem::exists(taskFile));
  // The file is read back and compared with all the rows, so every field has to survive the
  // writing and reading.
  EXPECT_EQ(exchange::ReadTaskFile(taskFile), window.Rows());
  EXPECT_EQ(window.Rows()[0][field::mod_Time], "3/1/2008 10:15:00 AM");

  // Reopened, the host shows that list; an edit not yet synced is kept when it closes.
  HostWindow reopened(factory, locale, clock, taskFile);
  reopened.SetRows(exchange::ReadTaskFile(taskFile));
  reopened.findChild<QTableWidget*>()->item(1, field::title)->setText(QStringLiteral("Edited"));
  // No pass runs in this second window, so it is closing that must write the edit to the file.
  reopened.close();
  const auto kept = exchange::ReadTaskFile(taskFile);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1][field::title], "Edited");
  // Saving one edited row writes the list again but must leave the other row exactly as the pass
  // left it, its modification time included.
  EXPECT_EQ(kept[0], window.Rows()[0]);
}

TEST_F(DemoHostWindow, GivenAStoreThatCannotPutThePassInPlaceThenTheTaskFileIsNotWritten) {
  // The cast is to a reference, so a store of another type would throw std::bad_cast here instead
  // of giving a null pointer.
  auto& folderStore = dynamic_cast<stores::vdir::VdirStore&>(*store.store);
  // The hook throws just before the store's files are replaced, which makes the pass fail at its
  // last stage, after the tasks were handed over.
  folderStore.BeforeFilesReplaced([] { throw Error("No space left on device"); });
  boxes.answers = {false};
  PressSync();

  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].find("No space left on device"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(taskFile));
  const QString log = window.findChild<QPlainTextEdit*>()->toPlainText();
  // A position below 0 means the entry is absent: a failed pass must not be logged as run, nor
  // change the rows or the task file.
  EXPECT_LT(log.indexOf(QStringLiteral("RanOnce")), 0) << log.toStdString();
  EXPECT_EQ(window.Rows()[0][field::mod_Time], "3/1/2008 9:00:00 AM") << "the rows as they were";
  folderStore.BeforeFilesReplaced(nullptr);
}

// A URL as the store: the demo host syncs with a CalDAV server through the same choice of store
// as the command-line host.
TEST(DemoHostOnAServer, WhenTheUserSyncsThenTheServerHoldsTheTasks) {
  // Declared first and so destroyed last: the server is still there while the window and the store
  // are torn down.
  const auto server = stores::caldav::testing::TestServer::StartRadicale();
  const ferrymark::testing::TemporaryFolder folder("ferrymark-demo-host-server");
  ScopedEnvironment environment;
  // Keeps cached data inside the test's own folder, so the user's real cache is neither read nor
  // changed.
  environment.Set("XDG_CACHE_HOME", (folder.Path() / "cache").c_str());
  // Puts a user name between the scheme and the host. The store's description below is expected to
  // show the address without it.
  const std::string url = "http://alice@" + server->Url().substr(std::string("http://").size());
  FixedClock clock{DateTime::At(2008, 3, 1, 10, 15)};
  Locale locale{"en_US"};
  ObjectFactory factory;
  const OpenedStore store = OpenStore(url, factory, locale, clock);
  EXPECT_EQ(store.description, "CalDAV store at " + server->Url());
  ferrymark::testing::ScriptedBoxes boxes;
  HostWindow window{factory, locale, clock, folder.Path() / "tasks.txt"};
  window.SetRows({Row("1", "One")});
  window.show();
  window.Control().SetMessageBoxes(&boxes);
  QTest::mouseClick(window.Control().findChild<QPushButton*>(QStringLiteral("cmdSync")),
                    Qt::LeftButton);

  // Another reader of the server finds the task item the pass made.
  stores::StoreSettings settings;
  settings.location = url;
  // A second store, opened from the URL alone, has to get the task from the server rather than
  // from the window's objects. Read-only suits it, as it only looks.
  settings.readOnly = true;
  const auto reader = stores::MakeStore(settings, clock, locale);
  reader->Open();
  ASSERT_EQ(reader->Items().TaskItems().size(), 1u) << server->Log();
  EXPECT_EQ(reader->Items().TaskItems()[0]->Subject(), "One");
}

}  // namespace
}  // namespace ferrymark::demo
