#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "stores/ical/ical.h"
#include "vdir_fixture.h"

namespace ferrymark::stores::vdir::testing {
namespace {

using ::testing::HasSubstr;
using namespace outlook;

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sets the process's umask for the length of a test.
class UmaskForTest {
 public:
  explicit UmaskForTest(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskForTest() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// The description of the Error that `action` throws; fails the test when it throws none.
template <typename Action>
std::string FailureOf(Action action) {
  try {
    action();
  } catch (const Error& error) {
    return error.Description();
  }
  ADD_FAILURE() << "no error";
  return {};
}

// The hidden files under a store folder other than its lock, status file and spares:
// temporary files of writes.
std::vector<std::string> TemporaryFiles(const fs::path& store) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().parent_path().filename() == ".ferrymark-spares") continue;
    if (name.starts_with(".") && name != ".ferrymark.lock" && name != ".ferrymark.sync" &&
        name != ".ferrymark-spares") {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

class FilesTest : public VdirTest {
 protected:
  // A store with one task item and one appointment, closed again.
  void MakeStoreWithItems() {
    auto store = NewStore();
    Session session(*store);
    auto task = session.NewTask("Call supplier");
    task->SetDueDate(DateTime::At(2008, 3, 5));
    task->Save();
    session.NewAppointment("Call supplier")->Save();
    session.mapi->Logoff();
  }
};

TEST_F(FilesTest, EachItemIsOneFileNamedByAGeneratedUid) {
  auto store = NewStore();
  Session session(*store);
  session.NewTask("../../escape")->Save();
  session.NewTask("../../escape")->Save();
  session.NewAppointment("/etc/passwd")->Save();
  session.Commit();

  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto tasks = IcsFiles(TasksFolder());
  ASSERT_EQ(tasks.size(), 2u) << "the same subject twice makes two files";
  ASSERT_EQ(IcsFiles(CalendarFolder()).size(), 1u);
  for (const fs::path& file : {tasks[0], tasks[1], IcsFiles(CalendarFolder())[0]}) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(std::regex_match(file.stem().string(), uuid));
    const auto calendar = ical::ParseFile(file);
    const bool inTasks = file.parent_path() == TasksFolder();
    icalcomponent* item = icalcomponent_get_first_component(
        calendar.get(), inTasks ? ICAL_VTODO_COMPONENT : ICAL_VEVENT_COMPONENT);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(icalcomponent_get_uid(item), file.stem().string());
  }
  std::vector<std::string> everything;
  for (const auto& entry : fs::recursive_directory_iterator(temporary.Path())) {
    everything.push_back(fs::relative(entry.path(), temporary.Path()).string());
  }
  std::sort(everything.begin(), everything.end());
  EXPECT_EQ(everything, (std::vector<std::string>{
                            "store", "store/.ferrymark-spares", "store/.ferrymark.lock",
                            "store/.ferrymark.sync", "store/calendar",
                            "store/calendar/" + IcsFiles(CalendarFolder())[0].filename().string(),
                            "store/tasks", "store/tasks/" + tasks[0].filename().string(),
                            "store/tasks/" + tasks[1].filename().string()}));
}

TEST_F(FilesTest, FoldersAre0700AndFiles0600WhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{0022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(StoreFolder());
    const fs::path nested = StoreFolder() / "deeper" / "store";
    {
      UmaskForTest umask(mask);
      VdirStore store(nested, clock, locale, {});
      Session session(store);
      session.NewTask("task")->Save();
      auto appointment = session.NewAppointment("appointment");
      appointment->Save();
      appointment->SetSubject("rewritten");
      appointment->Save();
    }
    for (const fs::path& folder :
         {StoreFolder(), StoreFolder() / "deeper", nested, nested / "tasks", nested / "calendar"}) {
      EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(ModeOf(nested / ".ferrymark-spares"), 0700u);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(nested)) {
      if (entry.is_regular_file()) {
        // The spares hold what writes replaced: the appointment's first write.
        if (entry.path().parent_path().filename() != ".ferrymark-spares") ++files;
        EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
      }
    }
    EXPECT_EQ(files, 4u) << "the lock, the status file and two items, no temporary file left";
  }
}

TEST_F(FilesTest, ReadOnlyChangesNoFileAndCreatesNothing) {
  for (const bool storeExists : {true, false}) {
    SCOPED_TRACE(storeExists ? "existing store" : "no store yet");
    fs::remove_all(StoreFolder());
    if (storeExists) MakeStoreWithItems();
    const auto before = Snapshot();

    auto store = NewStore({.readOnly = true});
    {
      Session session(*store);
      for (const auto& task : store->Items().TaskItems()) {
        task->SetSubject("changed");
        task->Save();
      }
      session.NewTask("new")->Save();
      auto appointment = session.NewAppointment("new");
      appointment->Save();
      store->Items().Delete(*appointment);
      if (storeExists) store->Items().Delete(*store->Items().Appointments().at(0));
      session.mapi->Logoff();
    }

    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(fs::exists(StoreFolder()), storeExists);
    // The counts tell what a real pass would have written.
    EXPECT_EQ(store->Writes().taskItemsCreated, 1);
    EXPECT_EQ(store->Writes().taskItemsUpdated, storeExists ? 1 : 0);
    EXPECT_EQ(store->Writes().appointmentsCreated, 1);
    EXPECT_EQ(store->Items().TaskItems().size(), storeExists ? 2u : 1u) << "saves stay in memory";
  }
}

TEST_F(FilesTest, OneStoreOneExclusivePass) {
  MakeStoreWithItems();
  const struct {
    bool firstReadOnly;
    bool secondReadOnly;
    bool secondGetsIn;
  } cases[] = {
      {false, false, false},
      {false, true, false},
      {true, false, false},
      {true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstReadOnly) + " then " + std::to_string(c.secondReadOnly));
    auto first = NewStore({.readOnly = c.firstReadOnly});
    Session firstSession(*first);
    auto second = NewStore({.readOnly = c.secondReadOnly});
    if (c.secondGetsIn) {
      Session secondSession(*second);
      EXPECT_EQ(second->Items().TaskItems().size(), 1u);
      continue;
    }
    const std::string description = FailureOf([&] { Session secondSession(*second); });
    EXPECT_THAT(description, HasSubstr("in use by another Ferrymark pass"));
    EXPECT_THAT(description, HasSubstr(StoreFolder().string()));
    EXPECT_TRUE(second->Items().TaskItems().empty()) << "nothing was loaded";

    firstSession.mapi->Logoff();
    Session secondSession(*second);
    EXPECT_EQ(second->Items().TaskItems().size(), 1u);
  }
}

TEST_F(FilesTest, TheLockIsGivenBackWhenTheSessionIsDroppedWithoutLogoff) {
  auto first = NewStore();
  auto session = std::make_unique<Session>(*first);
  auto task = session->NewTask("kept by the caller");
  auto folder = session->mapi->GetDefaultFolder(olFolderTasks);
  auto second = NewStore();
  EXPECT_THAT(FailureOf([&] { Session s(*second); }), HasSubstr("in use"));

  // What is left of the session (an item, a folder) does not hold the store.
  session.reset();
  EXPECT_NO_THROW(Session s(*second));

  // Nor may it write without the lock.
  EXPECT_THAT(FailureOf([&] { task->Save(); }), HasSubstr("not open for writing"));
  EXPECT_TRUE(IcsFiles(TasksFolder()).empty());
}

TEST_F(FilesTest, TheLockIsGivenBackWhenTheStoreIsDestroyed) {
  auto first = NewStore();
  Session session(*first);
  auto task = session.NewTask("outlives its store");
  first.reset();
  auto second = NewStore();
  EXPECT_NO_THROW(Session s(*second));
  EXPECT_THAT(FailureOf([&] { task->Save(); }), HasSubstr("closed"));
  EXPECT_THAT(FailureOf([&] { session.mapi->Logon(); }), HasSubstr("closed"));
}

TEST_F(FilesTest, SavingNeedsASession) {
  auto store = NewStore();
  auto application = store->Items().Application();
  auto task = application->CreateItem(olTaskItem);
  const std::string description = FailureOf([&] { task->Save(); });
  EXPECT_THAT(description, HasSubstr("Cannot save the task item"));
  EXPECT_THAT(description, HasSubstr("log on first"));
  EXPECT_FALSE(fs::exists(StoreFolder()));
  EXPECT_TRUE(store->Items().TaskItems().empty()) << "a failed save leaves the folder as it was";
}

TEST_F(FilesTest, AFileThatDoesNotParseStopsTheStoreAndIsLeftAlone) {
  const std::string head =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VTODO\r\nUID:x\r\n";
  const std::string tail = "END:VTODO\r\nEND:VCALENDAR\r\n";
  const auto nested = [](const std::string& component, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "BEGIN:" + component + "\r\n";
    for (int i = 0; i < depth; ++i) text += "END:" + component + "\r\n";
    return text;
  };
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "no complete iCalendar object"},
      {"not iCalendar", "Just some notes\r\n", "no complete iCalendar object"},
      {"cut short", head + "SUMMARY:half", "no complete iCalendar object"},
      {"two calendars", head + tail + head + tail, "more than one VCALENDAR"},
      {"no calendar", "BEGIN:VTODO\r\nUID:x\r\nEND:VTODO\r\n", "not VCALENDAR"},
      // Found by fuzzing: libical has no name for such a component, and naming it crashed.
      {"a component libical does not know", "BEGIN:VNOTE\r\nSUMMARY:x\r\nEND:VNOTE\r\n",
       "one that libical does not know, not VCALENDAR"},
      {"a vCard", "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n", "not VCALENDAR"},
      {"a line without a name", head + "SUMMARY Call\r\n" + tail, "could not find a property"},
      {"a bad date", head + "DUE:tomorrow\r\n" + tail, "DUE"},
      {"an unknown property", head + "FOO:bar\r\n" + tail, "FOO"},
      {"a user property that is no number",
       head + "X-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=20:12abc\r\n" + tail,
       "\"CVTaskID\" of type 20 holds \"12abc\""},
      {"a user property of an unknown type",
       head + "X-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=3:1\r\n" + tail, "type \"3\""},
      {"a user property without a name", head + "X-FERRYMARK-PROPERTY;X-TYPE=20:1\r\n" + tail,
       "no name"},
      {"a user property twice",
       head + "X-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=20:1\r\n" +
           "X-FERRYMARK-PROPERTY;X-NAME=cvtaskid;X-TYPE=20:2\r\n" + tail,
       "twice"},
      // Each overflowed the stack in the walks over components.
      {"alarms nested 60,000 deep", head + nested("VALARM", 60000) + tail, "nest more than 64"},
      {"components nested 100,000 deep", head + nested("X-APP-GROUP", 100000) + tail,
       "nest more than 64"},
      {"components nested one deeper than taken", head + nested("X-APP-GROUP", 63) + tail,
       "nest more than 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFolder());
    MakeStoreWithItems();
    const fs::path broken = TasksFolder() / "broken.ics";
    WriteFile(broken, c.text);
    const auto before = Snapshot();

    for (const bool readOnly : {false, true}) {
      auto store = NewStore({.readOnly = readOnly});
      const std::string description = FailureOf([&] { Session session(*store); });
      EXPECT_THAT(description, HasSubstr("The store file " + broken.string() + " cannot be read"));
      EXPECT_THAT(description, HasSubstr(c.reason));
      EXPECT_THAT(description, HasSubstr("move it out of its collection"));
      EXPECT_THAT(FailureOf([&] { store->Open(); }), HasSubstr(broken.string()));
      EXPECT_TRUE(store->Items().TaskItems().empty()) << "nothing is half loaded";
    }
    EXPECT_EQ(Snapshot(), before);

    // The failed Logon gave the lock back: once the file is gone, the store opens.
    fs::remove(broken);
    auto store = NewStore();
    Session session(*store);
    EXPECT_EQ(store->Items().TaskItems().size(), 1u);
  }
}

TEST_F(FilesTest, OpenListsTheStoreWithoutASession) {
  EXPECT_THAT(FailureOf([&] { NewStore()->Open(); }), HasSubstr("does not exist"));
  fs::create_directories(StoreFolder());
  EXPECT_THAT(FailureOf([&] { NewStore()->Open(); }), HasSubstr("is no Ferrymark store"));

  MakeStoreWithItems();
  const auto before = Snapshot();
  auto store = NewStore();
  store->Open();
  EXPECT_EQ(store->Items().TaskItems().size(), 1u);
  EXPECT_EQ(store->Items().Appointments().size(), 1u);
  EXPECT_EQ(Snapshot(), before);
  // Listing holds no lock once it has read the store.
  auto pass = NewStore();
  EXPECT_NO_THROW(Session s(*pass));
}

TEST_F(FilesTest, TemporaryFilesOfAnInterruptedWriteAreNeitherItemsNorKept) {
  MakeStoreWithItems();
  const fs::path leftover = TasksFolder() / ".abc.ics.tmp-Xy12Zq";
  WriteFile(leftover, "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:half writ");
  const fs::path someoneElses = TasksFolder() / ".notes.tmp-1";
  WriteFile(someoneElses, "kept");
  auto readOnly = NewStore({.readOnly = true});
  {
    Session session(*readOnly);
    EXPECT_EQ(readOnly->Items().TaskItems().size(), 1u);
  }
  EXPECT_TRUE(fs::exists(leftover)) << "a read-only pass changes nothing";
  auto store = NewStore();
  Session session(*store);
  EXPECT_EQ(store->Items().TaskItems().size(), 1u);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(someoneElses)) << "only our own temporary files are removed";
}

TEST_F(FilesTest, AFailedWriteFailsTheSaveAndLeavesTheItemUnsaved) {
  MakeStoreWithItems();
  const fs::path existing = OnlyFile(TasksFolder());
  const std::string existingText = ReadFile(existing);
  auto store = NewStore();
  Session session(*store);
  auto task = store->Items().TaskItems().at(0);
  const DateTime modified = task->LastModificationTime();
  // A file where the calendar folder should be makes every write into it fail.
  fs::remove_all(CalendarFolder());
  WriteFile(CalendarFolder(), "in the way");
  auto appointment = session.NewAppointment("new");
  EXPECT_THAT(FailureOf([&] { appointment->Save(); }),
              HasSubstr("the folder " + CalendarFolder().string() +
                        " is no longer the collection folder this pass opened"));
  EXPECT_EQ(store->Items().Appointments().size(), 1u) << "only the one loaded";

  fs::remove_all(TasksFolder());
  WriteFile(TasksFolder(), "in the way");
  clock.Advance(60);
  task->SetSubject("renamed");
  EXPECT_THAT(FailureOf([&] { task->Save(); }), HasSubstr(TasksFolder().string()));
  EXPECT_EQ(task->LastModificationTime(), modified);
  EXPECT_EQ(store->Writes().appointmentsCreated, 0);
  EXPECT_EQ(store->Writes().taskItemsUpdated, 0);

  // Folders put back are others than the session opened: its saves still fail, and the next
  // session's go through.
  fs::remove(CalendarFolder());
  fs::create_directory(CalendarFolder());
  fs::remove(TasksFolder());
  fs::create_directory(TasksFolder());
  WriteFile(existing, existingText);
  EXPECT_THAT(FailureOf([&] { appointment->Save(); }), HasSubstr(CalendarFolder().string()));
  session.mapi->Logoff();
  session.mapi->Logon();
  appointment->Save();
  task->Save();
  session.Commit();
  EXPECT_EQ(store->Writes().appointmentsCreated, 1);
  EXPECT_EQ(store->Writes().taskItemsUpdated, 1);
  EXPECT_THAT(ReadFile(existing), HasSubstr("SUMMARY:renamed\r\n"));
}

// Each save goes to a hidden temporary file; the session's end makes them all durable at once
// and only then puts them in place, so a crash before it leaves the store as it was.
TEST_F(FilesTest, ASessionsSavesReachTheirFilesTogetherWhenItEnds) {
  MakeStoreWithItems();
  const fs::path taskFile = OnlyFile(TasksFolder());
  const auto itemFiles = [this] {
    std::map<std::string, std::string> files;
    for (const fs::path& folder : {TasksFolder(), CalendarFolder()}) {
      for (const fs::path& file : IcsFiles(folder)) files[file.string()] = ReadFile(file);
    }
    return files;
  };
  const auto before = itemFiles();

  auto store = NewStore();
  Session session(*store);
  auto task = store->Items().TaskItems().at(0);
  task->SetSubject("renamed");
  task->Save();
  clock.Advance(60);
  task->SetSubject("renamed again");
  task->Save();
  session.NewTask("new")->Save();
  EXPECT_EQ(itemFiles(), before) << "nothing in place before the session ends";

  // A crash now: the files as they stand, opened by the next pass.
  const fs::path crashed = temporary.Path() / "crashed";
  fs::copy(StoreFolder(), crashed, fs::copy_options::recursive);
  fs::remove(crashed / ".ferrymark.lock");
  {
    VdirStore after(crashed, clock, locale, {});
    Session next(after);
    std::vector<std::string> subjects;
    for (const auto& item : after.Items().TaskItems()) subjects.push_back(item->Subject());
    EXPECT_EQ(subjects, std::vector<std::string>{"Call supplier"});
  }
  EXPECT_EQ(TemporaryFiles(crashed), std::vector<std::string>{}) << "interrupted writes cleared";

  session.mapi->Logoff();
  EXPECT_THAT(ReadFile(taskFile), HasSubstr("SUMMARY:renamed again\r\n"));
  EXPECT_EQ(IcsFiles(TasksFolder()).size(), 2u);
  EXPECT_EQ(TemporaryFiles(StoreFolder()), std::vector<std::string>{});
}

ino_t InodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// A rewrite exchanges the item's file with a spare holding the new text: the old file becomes a
// spare, and the next rewrite writes over it, so that no file's blocks are released.
TEST_F(FilesTest, RewritesTakeTurnsWithTheFilesTheyReplaced) {
  MakeStoreWithItems();
  const fs::path taskFile = OnlyFile(TasksFolder());
  const ino_t first = InodeOf(taskFile);
  auto store = NewStore();
  Session session(*store);
  auto task = store->Items().TaskItems().at(0);
  std::vector<ino_t> inodes{first};
  for (const char* subject : {"second", "third", "fourth"}) {
    clock.Advance(60);
    task->SetSubject(subject);
    task->Save();
    session.Commit();
    EXPECT_THAT(ReadFile(taskFile), HasSubstr(std::string("SUMMARY:") + subject + "\r\n"));
    inodes.push_back(InodeOf(taskFile));
  }
  EXPECT_NE(inodes[1], inodes[0]) << "replaced, never written in place";
  EXPECT_EQ(inodes[2], inodes[0]) << "the replaced file took the next write";
  EXPECT_EQ(inodes[3], inodes[1]);
}

// A replaced file that another name links to, or that a program still holds open, may be read
// as it was: it is never written over, only removed from the spares.
TEST_F(FilesTest, AReplacedFileStillLinkedOrOpenElsewhereKeepsItsText) {
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "linked" : "open");
    fs::remove_all(StoreFolder());
    MakeStoreWithItems();
    const fs::path taskFile = OnlyFile(TasksFolder());
    const std::string original = ReadFile(taskFile);
    const fs::path link = temporary.Path() / "backup.ics";
    fs::remove(link);
    if (linked) fs::create_hard_link(taskFile, link);
    const int held = linked ? -1 : ::open(taskFile.c_str(), O_RDONLY);
    auto store = NewStore();
    Session session(*store);
    auto task = store->Items().TaskItems().at(0);
    for (const char* subject : {"second", "third", "fourth"}) {
      clock.Advance(60);
      task->SetSubject(subject);
      task->Save();
      session.Commit();
    }
    EXPECT_THAT(ReadFile(taskFile), HasSubstr("SUMMARY:fourth\r\n"));
    if (linked) {
      EXPECT_EQ(ReadFile(link), original);
    } else {
      std::string text(original.size() + 16, '\0');
      const ssize_t got = ::pread(held, text.data(), text.size(), 0);
      ::close(held);
      ASSERT_GE(got, 0);
      text.resize(static_cast<std::size_t>(got));
      EXPECT_EQ(text, original);
    }
  }
}

// A write that a failed session end left waiting in its spare is put in place by the next
// session only while the spare still holds it: another pass of the store may have taken the spare
// in between.
TEST_F(FilesTest, AWriteLeftWaitingIsPutInPlaceOnlyAsWritten) {
  MakeStoreWithItems();
  const fs::path taskFile = OnlyFile(TasksFolder());
  const std::string before = ReadFile(taskFile);
  auto store = NewStore();
  Session session(*store);
  auto task = store->Items().TaskItems().at(0);
  clock.Advance(60);
  task->SetSubject("waiting");
  task->Save();
  fs::path spare;
  store->BeforeFilesReplaced([&] {
    for (const auto& entry : fs::directory_iterator(StoreFolder() / ".ferrymark-spares")) {
      if (ReadFile(entry.path()).find("SUMMARY:waiting\r\n") != std::string::npos) {
        spare = entry.path();
      }
    }
    fs::rename(spare, temporary.Path() / "aside");
  });
  EXPECT_THAT(FailureOf([&] { session.mapi->Logoff(); }), HasSubstr(taskFile.string()));
  ASSERT_FALSE(spare.empty());
  EXPECT_EQ(ReadFile(taskFile), before);

  store->BeforeFilesReplaced(nullptr);
  WriteFile(spare, "another pass's text");
  session.mapi->Logon();
  EXPECT_THAT(FailureOf([&] { session.mapi->Logoff(); }),
              HasSubstr("what this pass wrote for it in " + spare.string() +
                        " was changed or removed since"));
  EXPECT_EQ(ReadFile(taskFile), before);
}

// Every file and folder in the folder, hidden ones too, by name.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The session's writes go only into the collection folders it opened. A link put in place of
// one during the pass, to a folder holding a copy of the file, receives nothing, whichever way
// the store writes (through its spares, or through temporary files beside the files when the
// spares cannot be used) and whether the swap comes before the save or between the save and the
// session's end: that save or that end fails naming the folder, and the folder opened keeps its
// file as it was, with no temporary file. With the folder put back, the next session puts the
// write in place.
TEST_F(FilesTest, AFolderSwappedDuringThePassReceivesNothing) {
  const struct {
    const char* name;
    bool spares;
    bool beforeSave;
  } cases[] = {
      {"spares, swapped before the save", true, true},
      {"spares, swapped before the session's end", true, false},
      {"temporary files, swapped before the save", false, true},
      {"temporary files, swapped before the session's end", false, false},
  };
  const fs::path aside = temporary.Path() / "aside";
  const fs::path elsewhere = temporary.Path() / "elsewhere";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {StoreFolder(), aside, elsewhere}) fs::remove_all(folder);
    MakeStoreWithItems();
    if (!c.spares) {
      // Something else in the spares' place: the store writes beside its files instead.
      fs::remove_all(StoreFolder() / ".ferrymark-spares");
      WriteFile(StoreFolder() / ".ferrymark-spares", "not a folder");
    }
    const fs::path taskFile = OnlyFile(TasksFolder());
    const std::string name = taskFile.filename().string();
    const std::string before = ReadFile(taskFile);
    fs::create_directory(elsewhere);
    fs::copy_file(taskFile, elsewhere / name);
    const auto swap = [&] {
      fs::rename(TasksFolder(), aside);
      fs::create_directory_symlink(elsewhere, TasksFolder());
    };

    auto store = NewStore();
    Session session(*store);
    auto task = store->Items().TaskItems().at(0);
    clock.Advance(60);
    task->SetSubject("rewritten");
    std::string failure;
    if (c.beforeSave) {
      swap();
      failure = FailureOf([&] { task->Save(); });
      session.mapi->Logoff();
    } else {
      task->Save();
      // Once: the session's close tries the failed end again.
      bool swapped = false;
      store->BeforeFilesReplaced([&] {
        if (std::exchange(swapped, true)) return;
        EXPECT_EQ(TemporaryFiles(TasksFolder()).size(), c.spares ? 0u : 1u)
            << "the write waits where the case says";
        swap();
      });
      failure = FailureOf([&] { session.mapi->Logoff(); });
      store->BeforeFilesReplaced(nullptr);
    }
    EXPECT_THAT(failure, HasSubstr("the folder " + TasksFolder().string() +
                                   " is no longer the collection folder this pass opened"));
    EXPECT_EQ(NamesIn(elsewhere), std::vector<std::string>{name});
    EXPECT_EQ(ReadFile(elsewhere / name), before);
    EXPECT_EQ(NamesIn(aside), std::vector<std::string>{name}) << "no temporary file left";
    EXPECT_EQ(ReadFile(aside / name), before);

    fs::remove(TasksFolder());
    fs::rename(aside, TasksFolder());
    session.mapi->Logon();
    if (c.beforeSave) task->Save();
    session.mapi->Logoff();
    EXPECT_THAT(ReadFile(taskFile), HasSubstr("SUMMARY:rewritten\r\n"));
    EXPECT_EQ(TemporaryFiles(StoreFolder()), std::vector<std::string>{});
  }
}

TEST_F(FilesTest, DeletingRemovesTheFileFromTheFolderTheSessionOpened) {
  MakeStoreWithItems();
  const fs::path taskFile = OnlyFile(TasksFolder());
  const std::string name = taskFile.filename().string();
  auto store = NewStore();
  Session session(*store);
  // Another folder, with a file of the same name, put in the collection's place during the pass.
  const fs::path aside = temporary.Path() / "aside";
  const fs::path elsewhere = temporary.Path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::copy_file(taskFile, elsewhere / name);
  fs::rename(TasksFolder(), aside);
  fs::create_directory_symlink(elsewhere, TasksFolder());
  store->Items().Delete(*store->Items().TaskItems().at(0));
  EXPECT_TRUE(fs::exists(elsewhere / name));
  EXPECT_FALSE(fs::exists(aside / name));
}

TEST_F(FilesTest, ASessionDroppedWithoutLogoffStillPutsItsSavesInPlace) {
  MakeStoreWithItems();
  const fs::path taskFile = OnlyFile(TasksFolder());
  auto store = NewStore();
  {
    Session session(*store);
    auto task = store->Items().TaskItems().at(0);
    task->SetSubject("saved before the pass was declined");
    task->Save();
  }
  EXPECT_THAT(ReadFile(taskFile), HasSubstr("SUMMARY:saved before the pass was declined\r\n"));
}

TEST_F(FilesTest, DeletingAnItemRemovesItsFile) {
  MakeStoreWithItems();
  auto store = NewStore();
  Session session(*store);
  store->Items().Delete(*store->Items().Appointments().at(0));
  EXPECT_TRUE(IcsFiles(CalendarFolder()).empty());
  EXPECT_EQ(IcsFiles(TasksFolder()).size(), 1u);
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
