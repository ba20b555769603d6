#include "stores/resource/mirror.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"
#include "memory_backend.h"
#include "stores/ical/resource.h"
#include "stores/memory/engine.h"

namespace ferrymark::testing {
namespace {

using stores::memory::ItemData;
using stores::memory::ItemEntry;
using stores::memory::ItemKind;
using stores::resource::Place;

const DateTime kWritten = DateTime::At(2008, 3, 1, 9, 0, 0);
const DateTime kNow = DateTime::At(2008, 3, 5, 10, 15, 0);

ItemData LinkedTask(std::int32_t task, const std::string& subject) {
  ItemData item;
  item.subject = subject;
  item.creationTime = kWritten;
  item.lastModificationTime = kWritten;
  item.userProperties.push_back({"CVTaskID", outlook::olInteger, Variant(task)});
  return item;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw Error("no " + from + " in the text");
  return text.replace(at, from.size(), to);
}

// The text as a client that keeps only what it knows writes it back: without its X- lines.
std::string WithoutXLines(const std::string& text) {
  std::istringstream lines(text);
  std::string out;
  bool dropping = false;
  for (std::string line; std::getline(lines, line);) {
    const bool continued = line.starts_with(" ");
    dropping = continued ? dropping : line.starts_with("X-");
    if (!dropping) out += line + "\n";
  }
  return out;
}

// One process's store over the backend: its engine and mirror, loaded and open for saves.
class Session {
 public:
  Session(MemoryBackend& backend, const Clock& clock, const Locale& locale)
      : store_(clock, locale),
        engine_(store_.GetEngine()),
        mirror_(backend, engine_, locale, "the test store", false) {
    engine_.SetObserver(&mirror_);
    mirror_.Load();
    mirror_.StartSession();
  }
  ~Session() { engine_.SetObserver(nullptr); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::shared_ptr<ItemEntry> TaskItem() const {
    const auto& tasks = engine_.Folder(ItemKind::Task);
    if (tasks.size() != 1)
      throw Error("the store holds " + std::to_string(tasks.size()) + " tasks");
    return tasks.front();
  }
  void SaveSubject(const std::string& subject) {
    const auto entry = TaskItem();
    entry->Changing().subject = subject;
    engine_.Save(entry);
  }
  void SaveNew(const ItemData& item) {
    const auto entry = engine_.NewItem(item.kind);
    entry->data = item;
    engine_.Save(entry);
  }
  void Commit(bool passDone) { mirror_.Commit(passDone); }
  // The next pass of the same process: the store loaded again.
  void Reload() { mirror_.Load(); }

 private:
  stores::memory::Store store_;
  stores::memory::Store::Engine& engine_;
  stores::resource::Mirror mirror_;
};

class MirrorStatus : public ::testing::Test {
 protected:
  MirrorStatus() { backend.Edit(place, Text(LinkedTask(1, "Report"))); }

  std::string Text(const ItemData& item) const {
    return stores::ical::NewResourceText(item, "uid-1", 1, locale);
  }
  // Another client's edit that keeps LAST-MODIFIED, as khal's does.
  void EditElsewhere() {
    backend.Edit(place, Replaced(backend.Text(place), "SUMMARY:", "SUMMARY:Phone: "));
  }
  // A new process's store, an hour after the last.
  std::unique_ptr<Session> Open() {
    clock.Advance(3600);
    return std::make_unique<Session>(backend, clock, locale);
  }
  // Whether a new process's load takes the item as changed elsewhere: it then counts as modified
  // at the load, after every time the host could hold for it.
  bool SeenAsChangedElsewhere() {
    const DateTime modified = Open()->TaskItem()->data.lastModificationTime;
    return modified == clock.Now();
  }

  FixedClock clock{kNow};
  Locale locale{"en_US"};
  MemoryBackend backend;
  Place place{ItemKind::Task, "ferrymark-task-1.ics"};
};

enum class Step {
  EditElsewhere,
  PassDone,            // a pass that loads and goes through to its commit
  PassStopped,         // one that ends early: its own work committed, no more
  PassKilled,          // one that never commits
  PassWritingDone,     // a pass done that saved the item
  PassWritingStopped,  // a pass that saved the item and then ended early
  PassRefusedDone,     // a pass done whose save met another client's edit made after its load
  LoseStatus,
};

struct StatusCase {
  const char* name;
  std::vector<Step> steps;
  bool seenAsChanged;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

class MirrorStatusRules : public MirrorStatus, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(MirrorStatusRules, DecideWhatChangedElsewhereFromWhatTheStoreLastAgreed) {
  for (const Step step : GetParam().steps) {
    switch (step) {
      case Step::EditElsewhere:
        EditElsewhere();
        break;
      case Step::PassDone:
        Open()->Commit(true);
        break;
      case Step::PassStopped:
        Open()->Commit(false);
        break;
      case Step::PassKilled:
        Open();
        break;
      case Step::PassWritingDone:
      case Step::PassWritingStopped: {
        auto session = Open();
        session->SaveSubject("Report, from the host");
        session->Commit(step == Step::PassWritingDone);
        break;
      }
      case Step::PassRefusedDone: {
        auto session = Open();
        EditElsewhere();
        EXPECT_THROW(session->SaveSubject("Report, from the host"), Error);
        session->Commit(true);
        break;
      }
      case Step::LoseStatus:
        backend.status.reset();
        break;
    }
  }
  EXPECT_EQ(SeenAsChangedElsewhere(), GetParam().seenAsChanged);
}

INSTANTIATE_TEST_SUITE_P(
    Mirror, MirrorStatusRules,
    ::testing::Values(
        StatusCase{"Listed", {Step::PassDone, Step::EditElsewhere}, true},
        StatusCase{"EditAfterOwnWrite", {Step::PassWritingDone, Step::EditElsewhere}, true},
        StatusCase{"OwnWriteIsNoOtherChange", {Step::PassWritingStopped}, false},
        StatusCase{"InterruptedBeforeCommit",
                   {Step::PassDone, Step::EditElsewhere, Step::PassStopped},
                   true},
        StatusCase{"Killed", {Step::PassDone, Step::EditElsewhere, Step::PassKilled}, true},
        StatusCase{"Committed", {Step::PassDone, Step::EditElsewhere, Step::PassDone}, false},
        StatusCase{"Conflict", {Step::PassDone, Step::PassRefusedDone}, true},
        StatusCase{"StatusLost", {Step::PassDone, Step::EditElsewhere, Step::LoseStatus}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MirrorStatus, APassOverUnchangedResourcesWritesNoStatus) {
  Open()->Commit(true);
  ASSERT_EQ(backend.statusWrites, 1);
  Open()->Commit(true);
  Open()->Commit(false);
  EXPECT_EQ(backend.statusWrites, 1);
}

// Passes of one process over the same store: the status a commit wrote is let go and read back
// by the next load; one that could not be written is held until a commit can write it. Either
// way the next load tells another client's edit, which keeps LAST-MODIFIED, by its tag.
TEST_F(MirrorStatus, ALaterLoadInTheSameProcessComparesWithWhatTheLastCommitAgreed) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "the status written" : "the status not written");
    backend.status.reset();
    backend.statusWrites = 0;
    backend.statusWritesFail = !written;
    auto session = Open();
    if (written) {
      session->Commit(true);
      ASSERT_EQ(backend.statusWrites, 1);
    } else {
      EXPECT_THROW(session->Commit(true), Error);
      ASSERT_FALSE(backend.status);
    }
    EditElsewhere();
    clock.Advance(60);
    session->Reload();
    EXPECT_EQ(session->TaskItem()->data.lastModificationTime, clock.Now()) << "changed elsewhere";
    backend.statusWritesFail = false;
    session->Commit(true);
    EXPECT_EQ(backend.statusWrites, written ? 2 : 1);
    ASSERT_TRUE(backend.status);
    EXPECT_FALSE(SeenAsChangedElsewhere()) << "the edit agreed with";
  }
}

TEST_F(MirrorStatus, ANewItemWhoseNameAnotherPassTookSinceTheListingIsWrittenThere) {
  backend.Remove(place);
  auto session = Open();
  backend.Edit(place, Text(LinkedTask(1, "Made by the other computer")));
  session->SaveNew(LinkedTask(1, "Made by this computer"));
  ASSERT_EQ(backend.Places().size(), 1u);
  EXPECT_NE(backend.Text(place).find("SUMMARY:Made by this computer"), std::string::npos);

  // Another task's item under the name is no item of this task's: the save is refused.
  backend.Edit(place, Text(LinkedTask(2, "Another task")));
  EXPECT_THROW(Open()->SaveNew(LinkedTask(1, "Made again")), Error);
  EXPECT_NE(backend.Text(place).find("SUMMARY:Another task"), std::string::npos);
}

struct RelinkCase {
  const char* name;
  const char* resourceName;
  bool statusKept;
  bool linked;
};

void PrintTo(const RelinkCase& c, std::ostream* out) {
  *out << c.name;
}

class MirrorRelink : public MirrorStatus, public ::testing::WithParamInterface<RelinkCase> {};

TEST_P(MirrorRelink, KeepsAnItemLinkedWhenAnotherClientDroppedItsXLines) {
  backend.Remove(place);
  const Place other{ItemKind::Task, GetParam().resourceName};
  backend.Edit(other, Text(LinkedTask(7, "Report")));
  Open()->Commit(true);
  backend.Edit(other, WithoutXLines(backend.Text(other)));
  ASSERT_EQ(backend.Text(other).find("X-"), std::string::npos);
  if (!GetParam().statusKept) backend.status.reset();

  const auto id = stores::ical::LinkedTaskId(Open()->TaskItem()->data);
  EXPECT_EQ(id.has_value(), GetParam().linked);
  if (GetParam().linked) {
    EXPECT_EQ(*id, 7);
  }
}

INSTANTIATE_TEST_SUITE_P(Mirror, MirrorRelink,
                         ::testing::Values(
                             // The name the store gives a task's resource on a server.
                             RelinkCase{"ByName", "ferrymark-task-7.ics", false, true},
                             // A file named by its UID, remembered by the status.
                             RelinkCase{"ByStatus", "uid-1.ics", true, true},
                             RelinkCase{"NeitherNameNorStatus", "uid-1.ics", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceNames, GiveBackTheTaskTheyWereMadeFor) {
  EXPECT_EQ(stores::ical::LinkedTaskOfName("ferrymark-task-12.ics", ItemKind::Task), 12);
  EXPECT_EQ(stores::ical::LinkedTaskOfName("https://h/c/ferrymark-appointment-3.ics",
                                           ItemKind::Appointment),
            3);
  for (const char* other :
       {"ferrymark-task-12.ics.bak", "ferrymark-task-012.ics", "ferrymark-task--1.ics",
        "ferrymark-task-.ics", "ferrymark-task-99999999999.ics", "ferrymark-appointment-4.ics"}) {
    EXPECT_EQ(stores::ical::LinkedTaskOfName(other, ItemKind::Task), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace ferrymark::testing
