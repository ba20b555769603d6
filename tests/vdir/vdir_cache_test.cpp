#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "stores/memory/item_data.h"
#include "stores/resource/sync_status.h"
#include "stores/vdir/item_cache.h"
#include "stores/vdir/status_file.h"
#include "vdir_fixture.h"

// The store's cache of what its files read as, kept in its status file beside the sync status:
// whatever state it is in, a store reads as its files say, and what the status file holds is
// the latest of both.
namespace ferrymark::stores::vdir::testing {
namespace {

using memory::ItemKind;

std::optional<std::string> TextOf(const std::optional<resource::SharedText>& text) {
  if (!text) return std::nullopt;
  return std::string(text->View());
}

class CacheTest : public VdirTest {
 protected:
  // The status file, which holds the cache.
  fs::path CacheFile() const { return StoreFolder() / ".ferrymark.sync"; }

  // Items of every kind of value the cache keeps, saved by a pass and so cached.
  void MakeStore() {
    auto store = NewStore();
    Session session(*store);
    auto task = session.NewTask("Call supplier \\ about; the, order\n  twice ");
    task->SetBody("Line one\r\nline two");
    task->SetDueDate(DateTime::At(2008, 3, 5));
    task->SetStartDate(DateTime::At(2008, 3, 1, 9, 30, 0));
    task->SetImportance(2);   // high
    task->SetSensitivity(1);  // personal
    task->SetStatus(3);       // waiting
    task->SetPercentComplete(40);
    task->UserProperties()->Add("CVTaskID", outlook::olInteger)->SetValue(Variant(7));
    task->UserProperties()->Add("CVCreatedDate", outlook::olDateTime)
        ->SetValue(Variant(DateTime::At(2007, 11, 4, 1, 30, 0)));
    task->UserProperties()->Add("CVFirmTargetDate", outlook::olYesNo)->SetValue(Variant(true));
    task->Save();
    session.NewTask("Second")->Save();
    auto appointment = session.NewAppointment("Meeting");
    appointment->SetStart(DateTime::At(2008, 3, 9, 2, 30, 0));
    appointment->SetAllDayEvent(true);
    appointment->Save();
  }

  // The store's items as a read-only opening finds them.
  std::vector<std::string> Opened() {
    auto store = NewStore(VdirStore::Options{.readOnly = true});
    store->Open();
    std::vector<std::string> items;
    for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
      for (const auto& data : Loaded(*store, kind)) items.push_back(Dump(data));
    }
    return items;
  }

  // The same, every file parsed: the status file for it holds its status alone.
  std::vector<std::string> Parsed() {
    const bool there = fs::exists(CacheFile());
    const std::string file = there ? ReadFile(CacheFile()) : "";
    if (const auto status = ReadStoredStatus(StoreFolder(), false).status) {
      StatusWriter alone(StoreFolder(), status->View());
      alone.Finish();
    } else {
      fs::remove(CacheFile());
    }
    auto items = Opened();
    if (there) {
      WriteFile(CacheFile(), file);
    } else {
      fs::remove(CacheFile());
    }
    return items;
  }

  // The task file of the task "Second".
  fs::path SecondTaskFile() const {
    for (const fs::path& file : IcsFiles(TasksFolder())) {
      if (ReadFile(file).find("\r\nSUMMARY:Second\r\n") != std::string::npos) return file;
    }
    ADD_FAILURE() << "no file holds the task";
    return {};
  }

  // A session that opens the store and writes nothing.
  void OpenSession() {
    auto store = NewStore();
    Session session(*store);
  }
};

TEST_F(CacheTest, AStoreOpenedFromItsCacheReadsAsItsFilesSay) {
  MakeStore();
  ASSERT_TRUE(fs::exists(CacheFile())) << "a pass leaves its writes in the cache";
  const auto parsed = Parsed();
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(Opened(), parsed);
  OpenSession();
  EXPECT_EQ(Opened(), parsed);
}

// Each session's cache holds every item file of both collections, whether it kept the entry of
// a file from the cache before, wrote the file anew, or made it.
TEST_F(CacheTest, EverySessionLeavesEveryItemFileRecorded) {
  MakeStore();
  OpenSession();
  {
    auto store = NewStore();
    Session session(*store);
    session.NewTask("Third")->Save();
    session.NewAppointment("Lunch")->Save();
    for (const auto& task : store->Items().TaskItems()) {
      if (task->Subject() != "Second") continue;
      task->SetSubject("Second, renamed");
      task->Save();
    }
  }
  const ItemCache cache = ReadStoredStatus(StoreFolder()).cache;
  EXPECT_EQ(cache.Size(), 5u);
  for (const auto& [kind, folder] :
       {std::pair(ItemKind::Task, TasksFolder()), std::pair(ItemKind::Appointment, CalendarFolder())}) {
    for (const fs::path& file : IcsFiles(folder)) {
      const auto entry = cache.Find(kind, file.filename().string());
      EXPECT_TRUE(entry && entry->item) << file;
    }
  }
  EXPECT_EQ(Opened(), Parsed());
}

TEST_F(CacheTest, AFileChangedSinceItWasCachedIsReadAsItNowIs) {
  MakeStore();
  // Another program changes the subject and puts the file's size and modification time back.
  const fs::path file = SecondTaskFile();
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const std::string text = ReadFile(file);
  const std::string changed = ReplaceLine(text, "SUMMARY:", "SUMMARY:Secand");
  ASSERT_EQ(changed.size(), text.size());
  WriteFile(file, changed);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  const auto opened = Opened();
  EXPECT_EQ(opened, Parsed());
  EXPECT_NE(opened[1].find("Secand"), std::string::npos) << opened[1];
}

TEST_F(CacheTest, ACorruptOrForeignCacheCostsOnlyParsing) {
  MakeStore();
  const auto parsed = Parsed();
  const std::string cache = ReadFile(CacheFile());
  for (std::size_t at : {std::size_t{0}, cache.size() / 2, cache.size() - 1}) {
    SCOPED_TRACE(at);
    std::string corrupt = cache;
    corrupt[at] = static_cast<char>(corrupt[at] ^ 0x20);
    WriteFile(CacheFile(), corrupt);
    EXPECT_EQ(Opened(), parsed);
  }
  for (const std::string& other : {std::string(), cache.substr(0, cache.size() / 3),
                                   std::string("BEGIN:VCALENDAR\r\n")}) {
    WriteFile(CacheFile(), other);
    EXPECT_EQ(Opened(), parsed);
  }
  // A session that writes puts a sound file back: the status it agreed, and the cache.
  {
    auto store = NewStore();
    Session session(*store);
    session.NewTask("Fourth")->Save();
  }
  const StoredStatus stored = ReadStoredStatus(StoreFolder());
  ASSERT_TRUE(stored.status);
  EXPECT_EQ(resource::SyncStatus::Parse(*stored.status).Size(), 1u) << "the new task's";
  EXPECT_EQ(stored.cache.Size(), 4u);
  EXPECT_EQ(Opened(), Parsed());
}

TEST_F(CacheTest, ACacheWrittenInAnotherTimeZoneIsNotTaken) {
  MakeStore();
  std::vector<std::string> inBerlin;
  {
    TimeZoneForTest berlin("Europe/Berlin");
    inBerlin = Parsed();
    EXPECT_EQ(Opened(), inBerlin);
  }
  EXPECT_NE(inBerlin, Parsed()) << "the items' UTC times read otherwise in Berlin";
  EXPECT_EQ(Opened(), Parsed());
}

TEST_F(CacheTest, ReadOnlyRunsNeverWriteTheCache) {
  MakeStore();
  fs::remove(CacheFile());
  Opened();
  {
    auto store = NewStore(VdirStore::Options{.readOnly = true});
    Session session(*store);
    session.NewTask("Not written")->Save();
  }
  EXPECT_FALSE(fs::exists(CacheFile()));
}

TEST_F(CacheTest, AnotherProgramsLineInAFileOfTheStoresOwnIsKeptAtTheNextSave) {
  MakeStore();
  OpenSession();
  const fs::path file = SecondTaskFile();
  WriteFile(file, ReplaceLine(ReadFile(file), "SUMMARY:", "SUMMARY:Second\r\nX-OTHER:keep me"));
  {
    auto store = NewStore();
    Session session(*store);
    bool saved = false;
    for (const auto& task : store->Items().TaskItems()) {
      if (task->Subject() != "Second") continue;
      task->SetSubject("Second, renamed");
      task->Save();
      saved = true;
    }
    ASSERT_TRUE(saved);
  }
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("X-OTHER:keep me\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SUMMARY:Second\\, renamed\r\n"), std::string::npos) << text;
}

// The status file after each commit holds what the store last agreed with every file and what
// every file reads as, whichever of the two the commit wrote last.
TEST_F(CacheTest, EachCommitLeavesTheLatestStatusAndCacheTogether) {
  MakeStore();
  {
    auto store = NewStore();
    Session session(*store);
    for (const auto& task : store->Items().TaskItems()) {
      if (task->Subject() != "Second") continue;
      task->SetSubject("Second, renamed and so longer");
      task->Save();
    }
  }
  const StoredStatus stored = ReadStoredStatus(StoreFolder());
  ASSERT_TRUE(stored.status);
  const resource::SyncStatus status = resource::SyncStatus::Parse(*stored.status);
  EXPECT_EQ(status.Size(), 3u);
  EXPECT_EQ(stored.cache.Size(), 3u);
  for (const auto& [kind, folder] :
       {std::pair(ItemKind::Task, TasksFolder()), std::pair(ItemKind::Appointment, CalendarFolder())}) {
    for (const fs::path& file : IcsFiles(folder)) {
      SCOPED_TRACE(file);
      struct stat now {};
      ASSERT_EQ(::stat(file.c_str(), &now), 0);
      const std::string name = file.filename().string();
      const std::optional<resource::AgreedEntry> agreed = status.Find({kind, name});
      ASSERT_TRUE(agreed);
      // A tag starts with the size of the text it stands for.
      EXPECT_TRUE(agreed->tag.starts_with(std::to_string(now.st_size) + "-")) << agreed->tag;
      const auto cached = stored.cache.Find(kind, name);
      ASSERT_TRUE(cached && cached->item);
      EXPECT_EQ(cached->stamp.inode, now.st_ino);
      EXPECT_EQ(cached->stamp.size, now.st_size);
    }
  }
  EXPECT_FALSE(fs::exists(StoreFolder() / ".ferrymark-status"));
  EXPECT_FALSE(fs::exists(StoreFolder() / ".ferrymark.cache"));
}

// A commit whose writes were all dropped for another program's changes agrees with nothing new:
// the status file it writes keeps the status as it was.
TEST_F(CacheTest, ACommitThatAgreesWithNothingKeepsTheStatus) {
  MakeStore();
  const std::optional<std::string> before = TextOf(ReadStoredStatus(StoreFolder()).status);
  ASSERT_TRUE(before);
  const fs::path second = SecondTaskFile();
  struct stat written {};
  ASSERT_EQ(::stat(CacheFile().c_str(), &written), 0);
  auto store = NewStore();
  store->BeforeFilesReplaced([&] {
    WriteFile(second, ReplaceLine(ReadFile(second), "SUMMARY:", "SUMMARY:Edited elsewhere"));
  });
  Session session(*store);
  for (const auto& task : store->Items().TaskItems()) {
    if (task->Subject() != "Second") continue;
    task->SetSubject("Second synced");
    task->Save();
  }
  EXPECT_THROW(session.mapi->Logoff(), Error);
  struct stat now {};
  ASSERT_EQ(::stat(CacheFile().c_str(), &now), 0);
  EXPECT_NE(now.st_ino, written.st_ino) << "the commit wrote the status file anew";
  EXPECT_EQ(TextOf(ReadStoredStatus(StoreFolder()).status), before);
}

// Damage to one part of the status file costs that part alone where it can be told: a damaged
// cache leaves the status as it was; a damaged status is lost (the store then tells other
// programs' changes by their times alone, once). Either way the store reads as its files say.
TEST_F(CacheTest, DamageToThePartsOfTheStatusFile) {
  MakeStore();
  const auto parsed = Parsed();
  const std::string file = ReadFile(CacheFile());
  const std::optional<std::string> status = TextOf(ReadStoredStatus(StoreFolder()).status);
  ASSERT_TRUE(status);
  const std::size_t statusAt = file.find(*status);
  ASSERT_NE(statusAt, std::string::npos);
  const std::size_t cacheAt = statusAt + status->size() + 8;
  ASSERT_LT(cacheAt, file.size());
  struct Case {
    const char* what;
    std::size_t at;
    bool statusKept;
  };
  for (const Case& damage : {Case{"the head", 0, false}, Case{"the status", statusAt + 5, false},
                             Case{"the status's checksum", cacheAt - 1, false},
                             Case{"the cache's head", cacheAt + 2, true},
                             Case{"an entry of the cache", (cacheAt + file.size()) / 2, true},
                             Case{"the cache's checksum", file.size() - 1, true}}) {
    SCOPED_TRACE(damage.what);
    std::string damaged = file;
    damaged[damage.at] = static_cast<char>(damaged[damage.at] ^ 0x01);
    WriteFile(CacheFile(), damaged);
    const StoredStatus stored = ReadStoredStatus(StoreFolder());
    EXPECT_EQ(TextOf(stored.status), damage.statusKept ? status : std::optional<std::string>());
    EXPECT_EQ(stored.cache.Size(), 0u);
    EXPECT_EQ(Opened(), parsed);
  }
}

// A cache that served no opening (damaged here; another build's or a lost one alike) is written
// again by the next session, even one that writes nothing, and serves the sessions after it:
// losing it costs parsing once, not at every pass until one writes. The status stays as it was.
TEST_F(CacheTest, ACacheThatServedNoOpeningIsWrittenByTheNextSession) {
  MakeStore();
  const std::optional<std::string> status = TextOf(ReadStoredStatus(StoreFolder()).status);
  std::string file = ReadFile(CacheFile());
  file.back() = static_cast<char>(file.back() ^ 0x01);  // in the cache's checksum
  WriteFile(CacheFile(), file);
  ASSERT_EQ(ReadStoredStatus(StoreFolder()).cache.Size(), 0u);

  OpenSession();
  const StoredStatus renewed = ReadStoredStatus(StoreFolder());
  EXPECT_EQ(renewed.cache.Size(), 3u);
  EXPECT_EQ(TextOf(renewed.status), status);
  EXPECT_EQ(Opened(), Parsed());
  const auto before = Snapshot();
  OpenSession();
  EXPECT_EQ(Snapshot(), before) << "a session served by its cache that writes nothing wrote";
}

// A store folder as an earlier version left it: the status and the cache each in a file of its
// own. Nothing but a commit writes, and the first commit puts the status file in their place
// with all they held.
class EarlierFilesTest : public CacheTest {
 protected:
  fs::path EarlierStatus() const { return StoreFolder() / ".ferrymark-status"; }
  fs::path EarlierCache() const { return StoreFolder() / ".ferrymark.cache"; }

  // The status file split into the two files: the status text, and the cache section, which
  // holds what the cache file held.
  void MakeEarlierStore() {
    MakeStore();
    const StoredStatus stored = ReadStoredStatus(StoreFolder());
    ASSERT_TRUE(stored.status);
    earlierStatus = *TextOf(stored.status);
    const std::string file = ReadFile(CacheFile());
    const std::size_t cacheAt = file.find(earlierStatus) + earlierStatus.size() + 8;
    WriteFile(EarlierStatus(), earlierStatus);
    WriteFile(EarlierCache(), file.substr(cacheAt));
    fs::remove(CacheFile());
    secondTask = SecondTaskFile();
    ASSERT_EQ(resource::SyncStatus::Parse(earlierStatus).Size(), 3u);
  }

  // The status file in their place, holding the items' agreements and cache entries, the
  // agreements of the earlier status among them but for a file changed since.
  void ExpectStatusFileInTheirPlace(std::size_t items, const fs::path& changed = {}) {
    EXPECT_FALSE(fs::exists(EarlierStatus()));
    EXPECT_FALSE(fs::exists(EarlierCache()));
    const StoredStatus stored = ReadStoredStatus(StoreFolder());
    ASSERT_TRUE(stored.status);
    const resource::SyncStatus status = resource::SyncStatus::Parse(*stored.status);
    EXPECT_EQ(status.Size(), items);
    const resource::SyncStatus earlier = resource::SyncStatus::Parse(earlierStatus);
    earlier.ForEachKey([&](std::string_view key) {
      const memory::ItemKind kind = key.front() == 't' ? ItemKind::Task : ItemKind::Appointment;
      const resource::Place place{kind, std::string(key.substr(1))};
      if (place.name == changed.filename().string()) return;
      EXPECT_TRUE(status.Find(place) && *status.Find(place) == *earlier.Find(place)) << key;
    });
    EXPECT_EQ(stored.cache.Size(), items);
    EXPECT_EQ(Opened(), Parsed());
  }

  std::string earlierStatus;
  fs::path secondTask;
};

TEST_F(EarlierFilesTest, AreReadAsTheStatusFileWouldBe) {
  MakeEarlierStore();
  const StoredStatus stored = ReadStoredStatus(StoreFolder());
  EXPECT_EQ(TextOf(stored.status), earlierStatus);
  EXPECT_EQ(stored.cache.Size(), 3u);
}

TEST_F(EarlierFilesTest, OpeningsThatWriteNothingLeaveThemAsTheyAre) {
  MakeEarlierStore();
  const auto before = Snapshot();
  Opened();
  {
    auto store = NewStore(VdirStore::Options{.readOnly = true});
    Session session(*store);
    session.NewTask("Not written")->Save();
  }
  OpenSession();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(EarlierFilesTest, TheFirstSaveReplacesThemWithTheStatusFile) {
  MakeEarlierStore();
  {
    auto store = NewStore();
    Session session(*store);
    session.NewTask("Fourth")->Save();
  }
  ExpectStatusFileInTheirPlace(4);
}

// A pass that agrees with another program's change writes the status alone: the status file
// takes the earlier cache along.
TEST_F(EarlierFilesTest, APassThatOnlyAgreesReplacesThemWithTheStatusFile) {
  MakeEarlierStore();
  WriteFile(secondTask, ReplaceLine(ReadFile(secondTask), "SUMMARY:", "SUMMARY:Edited elsewhere"));
  const auto before = Snapshot();
  {
    auto store = NewStore();
    Session session(*store);
    session.mapi->CommitSaves();
  }
  auto after = Snapshot();
  for (const auto& [file, text] : before) {
    if (fs::path(file).parent_path() == StoreFolder()) continue;
    EXPECT_EQ(after[file], text) << file << " was written";
  }
  ExpectStatusFileInTheirPlace(3, secondTask);
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
