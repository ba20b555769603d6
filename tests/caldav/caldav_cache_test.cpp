// The cache of a collection in a place other users could reach: it trusts only folders of its
// own, follows no link, and reads no file larger than it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ferrymark/platform/error.h"
#include "stores/caldav/cache.h"

namespace ferrymark::stores::caldav {
namespace {

namespace fs = std::filesystem;

// Serves as the cache's key and as the start of item addresses; the tests here make no HTTP client
// that could connect to it.
constexpr const char* kUrl = "http://127.0.0.1:1/cal/tasks/";

// Gives a test its own folder under the temporary one, with a victim file outside the cache's
// tree. Links are pointed at that file, and reading it back shows whether the cache wrote through
// one.
class CacheFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::temp_directory_path() /
           ("ferrymark-cache-" + std::to_string(::getpid()) + "-" + test->name());
    // A run that broke off under the same process id may have left files, and create_directories
    // would accept them silently.
    fs::remove_all(root);
    fs::create_directories(root);
    victim = root / "victim";
    std::ofstream(victim) << "the victim's own text";
  }
  void TearDown() override { fs::remove_all(root); }

  // Holds one ETag, so an empty map after ReadState means that nothing was stored or that it was
  // not read.
  static CachedState State() {
    CachedState state;
    state.syncToken = "t1";
    state.etags[std::string(kUrl) + "a.ics"] = "\"1\"";
    return state;
  }
  // The collection's folder, made by a first write.
  fs::path CollectionFolder() {
    // The cache picks the folder's name itself, so the helper takes the first entry it finds after
    // a write.
    CollectionCache(root / "ferrymark", kUrl).WriteState(State());
    for (const auto& entry : fs::directory_iterator(root / "ferrymark" / "caldav")) {
      return entry.path();
    }
    ADD_FAILURE() << "no folder made";
    return {};
  }
  std::string Victim() {
    std::ifstream in(victim);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root;
  fs::path victim;
};

TEST_F(CacheFolders, AFolderOthersMayEnterIsNotUsed) {
  fs::create_directories(root / "ferrymark" / "caldav");
  // The mode given at creation is narrowed by the umask, so only an explicit chmod surely opens
  // the folder to others. The cache must then neither write nor throw.
  ASSERT_EQ(::chmod((root / "ferrymark" / "caldav").c_str(), 0777), 0);
  CollectionCache cache(root / "ferrymark", kUrl);
  cache.WriteState(State());
  cache.WriteItem(std::string(kUrl) + "a.ics", "\"1\"", "BEGIN:VCALENDAR\n");
  EXPECT_TRUE(fs::is_empty(root / "ferrymark" / "caldav"));
  EXPECT_TRUE(cache.ReadState().etags.empty());
}

TEST_F(CacheFolders, AFolderOfAnotherUserIsNotUsed) {
  fs::create_directories(root / "ferrymark" / "caldav");
  // With a private mode, the owner is the one thing left for which the cache can refuse the
  // folder.
  ASSERT_EQ(::chmod((root / "ferrymark" / "caldav").c_str(), 0700), 0);
  if (::chown((root / "ferrymark" / "caldav").c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  CollectionCache cache(root / "ferrymark", kUrl);
  cache.WriteState(State());
  EXPECT_TRUE(fs::is_empty(root / "ferrymark" / "caldav"));
}

TEST_F(CacheFolders, LinksInTheFolderAreReplacedNeverFollowed) {
  // The first write leaves a real state file, which is then swapped for a link. A second link
  // waits under state.new, so that a write going through either name would change the victim's
  // text.
  const fs::path folder = CollectionFolder();
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  fs::remove(folder / "state");
  fs::create_symlink(victim, folder / "state");
  fs::create_symlink(victim, folder / "state.new");

  CollectionCache cache(root / "ferrymark", kUrl);
  EXPECT_TRUE(cache.ReadState().etags.empty()) << "the link was read";
  cache.WriteState(State());
  EXPECT_EQ(Victim(), "the victim's own text");
  EXPECT_FALSE(fs::is_symlink(folder / "state"));
  EXPECT_EQ(cache.ReadState().syncToken, "t1");
}

// The file grows to 3 << 30 bytes, 3 GiB; the shift is done in uintmax_t because the result does
// not fit a 32-bit int.
TEST_F(CacheFolders, AFileLargerThanTheCacheWritesIsNotRead) {
  const fs::path folder = CollectionFolder();
  // Sparse: costs no disk, and would cost its size in memory if it were read.
  fs::resize_file(folder / "state", std::uintmax_t{3} << 30);
  EXPECT_TRUE(CollectionCache(root / "ferrymark", kUrl).ReadState().etags.empty());
}

using LockMode = resource::FileLock::Mode;
// User and server together make the key, so bob on the same server gets a store of his own.
constexpr const char* kStore = "alice http://127.0.0.1:1/";

// Both caches live in one process, so the lock has to tell two holders apart even there; a lock
// owned by the process as a whole would let second in.
TEST_F(CacheFolders, AStoreKeepsItsCollectionsAndOnePassAtATime) {
  StoreCache first(root / "ferrymark", kStore);
  EXPECT_TRUE(first.ReadCollections().tasks.empty());
  ASSERT_TRUE(first.Lock(LockMode::Exclusive));
  // The fields are tasks, calendar, tasksNamed and calendarNamed. A space in an address and an
  // empty name must come back unchanged.
  first.WriteCollections({std::string(kUrl), "http://127.0.0.1:1/cal/a b/", "Tasks", ""});

  StoreCache second(root / "ferrymark", kStore);
  EXPECT_FALSE(second.Lock(LockMode::Exclusive)) << "two passes at once";
  EXPECT_FALSE(second.Lock(LockMode::Shared)) << "a listing beside a pass";
  // Reading takes no lock: second sees what first wrote while first still holds the store.
  EXPECT_EQ(second.ReadCollections().tasks, kUrl);
  EXPECT_EQ(second.ReadCollections().calendar, "http://127.0.0.1:1/cal/a b/");
  EXPECT_EQ(second.ReadCollections().tasksNamed, "Tasks") << "the name that chose it";
  EXPECT_EQ(second.ReadCollections().calendarNamed, "");
  EXPECT_TRUE(
      StoreCache(root / "ferrymark", "bob http://127.0.0.1:1/").ReadCollections().tasks.empty())
      << "another user's store is another store";

  first.Unlock();
  EXPECT_TRUE(second.Lock(LockMode::Exclusive));
}

TEST_F(CacheFolders, AStoreWithoutAPrivateFolderIsNotLockedThroughIt) {
  fs::create_directories(root / "ferrymark" / "caldav");
  ASSERT_EQ(::chmod((root / "ferrymark" / "caldav").c_str(), 0777), 0);
  StoreCache open(root / "ferrymark", kStore);
  // Writes to an untrusted folder are dropped quietly, but a lock that was not taken has to be
  // reported, or two passes could run at once.
  EXPECT_THROW(open.Lock(LockMode::Exclusive), Error);
  EXPECT_TRUE(fs::is_empty(root / "ferrymark" / "caldav"));

  // A link in the lock file's place is refused, never followed.
  ASSERT_EQ(::chmod((root / "ferrymark" / "caldav").c_str(), 0700), 0);
  StoreCache store(root / "ferrymark", kStore);
  // This write makes the store's folder, without which the loop would find no place for the link.
  // No lock file exists there yet; create_symlink would throw on one.
  store.WriteCollections({kUrl, kUrl, "", ""});
  for (const auto& entry : fs::directory_iterator(root / "ferrymark" / "caldav")) {
    fs::create_symlink(victim, entry.path() / "lock");
  }
  EXPECT_THROW(store.Lock(LockMode::Exclusive), Error);
  EXPECT_EQ(Victim(), "the victim's own text");
  // Without any cache folder there is nowhere to lock, which is an error as well.
  EXPECT_THROW(StoreCache(std::nullopt, kStore).Lock(LockMode::Exclusive), Error);
}

}  // namespace
}  // namespace ferrymark::stores::caldav
