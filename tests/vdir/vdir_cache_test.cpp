#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "stores/memory/item_data.h"
#include "stores/vdir/item_cache.h"
#include "vdir_fixture.h"

// The store's cache of what its files read as: whatever state it is in, a store reads as its
// files say.
namespace ferrymark::stores::vdir::testing {
namespace {

using memory::ItemKind;

class CacheTest : public VdirTest {
 protected:
  fs::path CacheFile() const { return StoreFolder() / ".ferrymark.cache"; }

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

  // The same, every file parsed.
  std::vector<std::string> Parsed() {
    const std::string cache = fs::exists(CacheFile()) ? ReadFile(CacheFile()) : "";
    fs::remove(CacheFile());
    auto items = Opened();
    if (!cache.empty()) WriteFile(CacheFile(), cache);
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
  const ItemCache cache = ItemCache::Read(StoreFolder());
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
  // A session that may write puts a sound cache back.
  OpenSession();
  EXPECT_NE(ReadFile(CacheFile()), cache.substr(0, cache.size() / 3));
  EXPECT_EQ(Opened(), parsed);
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

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
