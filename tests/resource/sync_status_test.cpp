/*
 * Checks that a sync status survives the trip through its text, that a malformed text reads as an
 * empty status, and that a list of changes merges into an existing status. StatusOf builds the
 * starting point from a map by handing its entries to With as changes. A change carries a key and
 * an index, and a callback turns that index into the entry to set, or into nothing for a removal.
 * Text, Write, Measured and Parse are held against one another, so a change to the format has to
 * reach them all. The changes are listed in order of key.
 */
#include "stores/resource/sync_status.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrymark::testing {
namespace {

using stores::memory::ItemKind;
using stores::resource::AgreedEntry;
using stores::resource::Place;
using stores::resource::StatusEntry;
using stores::resource::StatusKey;
using stores::resource::SyncStatus;

constexpr const char* kHeader = "ferrymark-sync-status 1\n";

// Seconds may be negative, and a task of -1 is a number like another: only nullopt stands for no
// task. kEntries holds both, so that the text has to keep them apart.
StatusEntry Entry(std::string tag, std::int64_t seconds, std::optional<std::int64_t> task,
                  std::string properties) {
  return {std::move(tag), DateTime::FromSeconds(seconds), task, std::move(properties)};
}

// A status made of entries by KeyOf, as a commit that agrees with all of them leaves it.
SyncStatus StatusOf(const std::map<std::string, StatusEntry>& entries) {
  std::vector<SyncStatus::Change> changes;
  // These point into the caller's map, which outlives the call of With that reads them.
  std::vector<const StatusEntry*> sources;
  for (const auto& [key, entry] : entries) {
    // The size is taken before the entry is pushed, so it is the index the entry is about to get:
    // 0 for the first key, 1 for the second.
    changes.push_back({stores::resource::StatusKeyOf(key), sources.size()});
    sources.push_back(&entry);
  }
  // The last argument asks for a status even if nothing changed, as with an empty map. Should With
  // still give none, the empty status returned makes the size checks fail, where dereferencing
  // nothing would be undefined.
  const auto status = SyncStatus().With(
      changes, [&](const SyncStatus::Change& change) { return *sources[change.source]; }, true);
  return status ? *status : SyncStatus();
}

// Names and tags as files and servers may have them: escapes, spaces, what sorts before 't'.
const std::map<std::string, StatusEntry> kEntries = {
    {"tb.ics", Entry("120-00000000000000ff", 1204361100, 12, "CVTaskID=12,CVCreatedDate=1204300800")},
    {"ta.ics", Entry("98-0000000000000001", 1204361160, std::nullopt, "")},
    {"aa.ics", Entry("\"etag 1\"", -5, 7, "CVTaskID=7")},
    {"tname with\ttab%and\nnewline\r.ics", Entry("tag%25\twith\nall\r", 0, -1, "CVTaskID=-1")},
    {"t/calendars/alice/tasks/x.ics", Entry("\"3-4\"", 1, 3, "CVTaskID=3,CVFirmTargetDate=1")},
};

TEST(SyncStatusText, ReadsBackEveryEntryItWasWrittenWith) {
  const SyncStatus written = StatusOf(kEntries);
  ASSERT_EQ(written.Size(), kEntries.size());
  // The same text whether held whole, written in pieces or measured.
  std::string pieces;
  // With no changes there is no entry to ask for, so the callback can be empty.
  written.Write({}, {}, [&](std::string_view piece) { pieces += piece; });
  EXPECT_EQ(pieces, written.Text());
  EXPECT_EQ(written.Measured({}, {}).size, written.Text().size());
  EXPECT_FALSE(written.Measured({}, {}).changed);

  const SyncStatus read = SyncStatus::Parse(written.Text());
  ASSERT_EQ(read.Size(), kEntries.size());
  std::vector<std::string> keys;
  read.ForEachKey([&](std::string_view key) { keys.emplace_back(key); });
  std::vector<std::string> expected;
  for (const auto& [key, entry] : kEntries) expected.push_back(key);
  EXPECT_EQ(keys, expected) << "in order of key";
  for (const auto& [key, entry] : kEntries) {
    SCOPED_TRACE(key);
    // The first letter of a key is the kind and the rest is the name: "ta.ics" is the task
    // "a.ics", while "aa.ics" is the appointment "a.ics".
    const Place place{key.front() == 't' ? ItemKind::Task : ItemKind::Appointment, key.substr(1)};
    const std::optional<AgreedEntry> found = read.Find(place);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, AgreedEntry(entry));
  }
  // The name is held only under the key "tb.ics", so asking for the appointment must miss.
  EXPECT_FALSE(read.Find(Place{ItemKind::Appointment, "b.ics"}));
  EXPECT_FALSE(read.Find(Place{ItemKind::Appointment, "name with\ttab%and\nnewline\r.ics"}))
      << "the task's name, not the appointment's";
}

// Parsing is all or nothing: one bad line costs the good line before it too. Each case spoils one
// thing, such as the newline at the end in "cut short".
TEST(SyncStatusText, TextsThatAreNotAStatusReadAsNone) {
  const std::string line = "tx.ics\t12-ab\t1204361100\t12\tCVTaskID=12\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no header", line},
      {"another header", "ferrymark-sync-status 2\n" + line},
      {"cut short", kHeader + line.substr(0, line.size() - 1)},
      {"a field missing", std::string(kHeader) + "tx.ics\t12-ab\t1204361100\t12\n"},
      {"a field more", std::string(kHeader) + "tx.ics\t12-ab\t1204361100\t12\t-\t-\n"},
      {"no collection", std::string(kHeader) + "x.ics\t12-ab\t1204361100\t12\t-\n"},
      {"a key of its collection alone", std::string(kHeader) + "t\t12-ab\t1204361100\t12\t-\n"},
      {"an escape that is none", std::string(kHeader) + "tx%41.ics\t12-ab\t1204361100\t12\t-\n"},
      {"an escape cut short", std::string(kHeader) + "tx.ics\t12-ab%2\t1204361100\t12\t-\n"},
      {"a time that is no number", std::string(kHeader) + "tx.ics\t12-ab\tnoon\t12\t-\n"},
      {"a task that is no number", std::string(kHeader) + "tx.ics\t12-ab\t1204361100\t1x\t-\n"},
      {"a good line before a bad one", kHeader + line + "tx.ics\t12-ab\n"},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(SyncStatus::Parse(one.text).Size(), 0u) << one.what;
  }
  // Without this check the cases could all fail for a fault in the line they share.
  EXPECT_EQ(SyncStatus::Parse(kHeader + line).Size(), 1u) << "the line alone reads";
}

// Four lines give three entries, as "tz.ics" stands twice: its time of 30 replaces the 10 read
// earlier.
TEST(SyncStatusText, LinesOutOfOrderAreFoundAndTheLastOfAKeyCounts) {
  const std::string text = std::string(kHeader) +
                           "tz.ics\t1-a\t10\t-\t-\n"
                           "ta.ics\t1-b\t20\t-\t-\n"
                           "tz.ics\t1-c\t30\t4\tCVTaskID=4\n"
                           "am.ics\t1-d\t40\t-\t-\n";
  const SyncStatus status = SyncStatus::Parse(text);
  ASSERT_EQ(status.Size(), 3u);
  // Comparing the optional itself makes a missing entry fail the check without being dereferenced.
  EXPECT_EQ(status.Find(Place{ItemKind::Task, "z.ics"}),
            AgreedEntry("1-c", DateTime::FromSeconds(30), 4, "CVTaskID=4"));
  EXPECT_EQ(status.Find(Place{ItemKind::Task, "a.ics"})->tag, "1-b");
  EXPECT_EQ(status.Find(Place{ItemKind::Appointment, "m.ics"})->tag, "1-d");
  // Written again in order, each key once.
  const auto again = status.With({}, {}, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Text(), std::string(kHeader) +
                               "am.ics\t1-d\t40\t-\t-\n"
                               "ta.ics\t1-b\t20\t-\t-\n"
                               "tz.ics\t1-c\t30\t4\tCVTaskID=4\n");
}

TEST(SyncStatusChanges, SetRemoveAndKeepEntriesInOrderOfKey) {
  const SyncStatus base = StatusOf(kEntries);
  const StatusEntry changed = Entry("121-0000000000000100", 1204361200, 12, "CVTaskID=12");
  const StatusEntry added = Entry("5-0000000000000005", 9, 13, "CVTaskID=13");
  // In order of key: removed "aa.ics", changed "tb.ics", added "tc.ics", "ta.ics" as it was.
  const std::vector<SyncStatus::Change> changes = {
      {StatusKey{'a', "a.ics"}, 0}, {StatusKey{'t', "a.ics"}, 1}, {StatusKey{'t', "b.ics"}, 2},
      {StatusKey{'t', "c.ics"}, 3}};
  // Indexed by a change's source. The empty one at 0 removes its key.
  const std::vector<std::optional<StatusEntry>> entries = {std::nullopt, kEntries.at("ta.ics"),
                                                           changed, added};
  const auto entryOf = [&](const SyncStatus::Change& change) { return entries[change.source]; };

  const SyncStatus::Measure measure = base.Measured(changes, entryOf);
  EXPECT_TRUE(measure.changed);
  const auto next = base.With(changes, entryOf, false);
  ASSERT_TRUE(next);
  // The size is worked out without making the text, so it must match to the byte. Five entries
  // lose one and gain one, which leaves five lines.
  EXPECT_EQ(measure.size, next->Text().size());
  EXPECT_EQ(measure.lines, next->Size());
  std::string pieces;
  base.Write(changes, entryOf, [&](std::string_view piece) { pieces += piece; });
  EXPECT_EQ(pieces, next->Text());

  // The same outcome built afresh from a map: the text depends on the entries held, not on the
  // changes that led to them.
  std::map<std::string, StatusEntry> expected = kEntries;
  expected.erase("aa.ics");
  expected.insert_or_assign("tb.ics", changed);
  expected.insert_or_assign("tc.ics", added);
  EXPECT_EQ(next->Text(), StatusOf(expected).Text());
  EXPECT_FALSE(next->Find(Place{ItemKind::Appointment, "a.ics"}));
  EXPECT_EQ(next->Find(Place{ItemKind::Task, "c.ics"}), AgreedEntry(added));

  // Changes that set what is there, or remove what is not, change nothing.
  const std::vector<SyncStatus::Change> same = {{StatusKey{'a', "gone.ics"}, 0},
                                                {StatusKey{'t', "a.ics"}, 1}};
  EXPECT_FALSE(base.Measured(same, entryOf).changed);
  EXPECT_FALSE(base.With(same, entryOf, false));
  const auto unchanged = base.With(same, entryOf, true);
  ASSERT_TRUE(unchanged) << "made when asked for even unchanged";
  EXPECT_EQ(unchanged->Text(), base.Text());
}

}  // namespace
}  // namespace ferrymark::testing
