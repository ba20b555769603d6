/*
 * Plays another program that edits, removes or adds .ics files at chosen points of a pass, then
 * checks what the store reports and what is left on disk. MakeStore lays down known items, FileOf
 * finds a file by its subject line, and ItemOf finds the item the store loaded under that subject.
 * A change after loading but before Save makes Save throw; one made in the BeforeFilesReplaced
 * callback makes Logoff throw instead. The order of session start, change, Save and Logoff
 * therefore decides which check is tested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "ferrymark/platform/error.h"
#include "vdir_fixture.h"

// Another program writing the store's files while a pass runs: no file it changed or removed
// is replaced, removed or brought back by the pass.
namespace ferrymark::stores::vdir::testing {
namespace {

using ::testing::HasSubstr;
using memory::ItemKind;

// Edit renames a new file over the old one, Removal deletes it.
enum class Change { Edit, Removal };
// BeforeSave falls after the session has loaded the items and before the item is saved.
// BeforeFilesReplaced falls after Save has accepted the item, while Logoff is putting the waiting
// texts in place.
enum class Moment { BeforeSave, BeforeFilesReplaced };

// The description of the Error that `action` throws; empty when it throws none.
std::string FailureOf(const std::function<void()>& action) {
  // Only Error is caught; another kind of exception goes through and fails the test. Callers
  // compare the result with an empty string to show that the action succeeded.
  try {
    action();
  } catch (const Error& error) {
    return error.Description();
  }
  return {};
}

// Lists the folder's own entries whose names start with a dot, without going into subfolders. The
// tests use it to see that no temporary stays behind after a refused write.
std::vector<fs::path> HiddenFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".")) found.push_back(entry.path());
  }
  return found;
}

class OtherWritersTest : public VdirTest {
 protected:
  // A store with two task items and two appointments, "First" and "Second" of each.
  void MakeStore() {
    // The eight-case test calls this once per case, so the items of the case before must go first,
    // or subjects would no longer be unique.
    fs::remove_all(StoreFolder());
    auto store = NewStore();
    Session session(*store);
    for (const char* subject : {"First", "Second"}) {
      session.NewTask(subject)->Save();
      session.NewAppointment(subject)->Save();
    }
    // Logoff commits the saves, so all four files exist when this returns and can be searched by
    // FileOf.
    session.mapi->Logoff();
  }

  fs::path Collection(ItemKind kind) const {
    return kind == ItemKind::Task ? TasksFolder() : CalendarFolder();
  }

  // The file of the item with that subject.
  fs::path FileOf(ItemKind kind, const std::string& subject) const {
    for (const fs::path& file : IcsFiles(Collection(kind))) {
      // The line end in the pattern keeps "First" from matching "First synced". The subject must
      // be one that is written unchanged, with nothing to escape or fold.
      if (ReadFile(file).find("SUMMARY:" + subject + "\r\n") != std::string::npos) return file;
    }
    // ADD_FAILURE records the failure and goes on; the fatal FAIL would not compile in a function
    // that returns a value.
    ADD_FAILURE() << "no file for " << subject;
    return {};
  }

  // As khal or todoman do: a new file renamed over the old one.
  static void EditElsewhere(const fs::path& file) {
    // Only the SUMMARY line changes. LAST-MODIFIED keeps its old value, so the store cannot notice
    // this edit by comparing that time alone.
    const std::string text = ReplaceLine(ReadFile(file), "SUMMARY:", "SUMMARY:Edited elsewhere");
    WriteFile(file.string() + ".other", text);
    fs::rename(file.string() + ".other", file);
  }

  static void MakeChange(Change change, const fs::path& file) {
    if (change == Change::Edit) {
      EditElsewhere(file);
    } else {
      fs::remove(file);
    }
  }

  // Looks through the items in memory, not the files. After an edit elsewhere the loaded item is
  // thus still found under its old subject, until the next Logon reads the file again.
  static std::shared_ptr<outlook::OutlookItem> ItemOf(VdirStore& store, ItemKind kind,
                                                      const std::string& subject) {
    if (kind == ItemKind::Task) {
      for (const auto& task : store.Items().TaskItems()) {
        if (task->Subject() == subject) return task;
      }
    } else {
      for (const auto& appointment : store.Items().Appointments()) {
        if (appointment->Subject() == subject) return appointment;
      }
    }
    ADD_FAILURE() << "no item " << subject;
    return nullptr;
  }
};

TEST_F(OtherWritersTest, AFileChangedDuringAPassKeepsTheOtherProgramsVersion) {
  // The full product of two kinds, two changes and two moments, eight cases.
  const struct {
    ItemKind kind;
    Change change;
    Moment moment;
  } cases[] = {
      {ItemKind::Task, Change::Edit, Moment::BeforeSave},
      {ItemKind::Task, Change::Removal, Moment::BeforeSave},
      {ItemKind::Task, Change::Edit, Moment::BeforeFilesReplaced},
      {ItemKind::Task, Change::Removal, Moment::BeforeFilesReplaced},
      {ItemKind::Appointment, Change::Edit, Moment::BeforeSave},
      {ItemKind::Appointment, Change::Removal, Moment::BeforeSave},
      {ItemKind::Appointment, Change::Edit, Moment::BeforeFilesReplaced},
      {ItemKind::Appointment, Change::Removal, Moment::BeforeFilesReplaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind == ItemKind::Task ? "task item" : "appointment") +
                 (c.change == Change::Edit ? ", edited" : ", removed") +
                 (c.moment == Moment::BeforeSave ? " before the save"
                                                 : " before the files are replaced"));
    MakeStore();
    // Both paths are taken before the change, since FileOf searches by subject and an edit
    // replaces the subject.
    const fs::path target = FileOf(c.kind, "Second");
    const fs::path bystander = FileOf(c.kind, "First");

    std::string otherVersion;
    bool changed = false;
    const auto changeElsewhere = [&] {
      // The store keeps the callback, and the second Logoff below may call it again. The exchange
      // returns false on the first call and true from then on, so the change is made once.
      if (std::exchange(changed, true)) return;
      MakeChange(c.change, target);
      if (c.change == Change::Edit) otherVersion = ReadFile(target);
    };
    auto store = NewStore();
    if (c.moment == Moment::BeforeFilesReplaced) store->BeforeFilesReplaced(changeElsewhere);
    Session session(*store);
    // This has to come after the Session has loaded the items. Made earlier, the change would
    // simply be read as the file's present state and there would be no conflict.
    if (c.moment == Moment::BeforeSave) changeElsewhere();

    // The first item goes through the same pass untouched by the other program, to show that one
    // conflict does not hold back the other writes.
    auto first = ItemOf(*store, c.kind, "First");
    first->SetSubject("First synced");
    first->Save();
    auto second = ItemOf(*store, c.kind, "Second");
    second->SetSubject("Second synced");
    const std::string saveFailure = FailureOf([&] { second->Save(); });
    const std::string logoffFailure = FailureOf([&] { session.mapi->Logoff(); });

    // Save has already refused the item, so nothing waits for its file and Logoff has nothing to
    // report.
    if (c.moment == Moment::BeforeSave) {
      EXPECT_THAT(saveFailure, HasSubstr("another program changed or removed its file " +
                                         target.string() + " since this pass read it"));
      EXPECT_THAT(saveFailure, HasSubstr("the next pass reads it as it now is"));
      EXPECT_EQ(logoffFailure, "");
    } else {
      // At Save the file was still as loaded, so the conflict shows only in the commit.
      EXPECT_EQ(saveFailure, "");
      EXPECT_THAT(logoffFailure, HasSubstr("Another program changed or removed the file " +
                                           target.string() + " while this pass ran"));
      EXPECT_THAT(logoffFailure, HasSubstr("the next pass reads the other program's version"));
    }
    if (c.change == Change::Edit) {
      EXPECT_THAT(otherVersion, HasSubstr("SUMMARY:Edited elsewhere\r\n"));
      EXPECT_EQ(ReadFile(target), otherVersion) << "the other program's version stands";
    } else {
      EXPECT_FALSE(fs::exists(target)) << "a removed file is not brought back";
    }
    EXPECT_THAT(ReadFile(bystander), HasSubstr("SUMMARY:First synced\r\n"))
        << "the pass's other writes are in place";
    // Each case saves items of one kind, so the sum is that kind's counter. The first item gives
    // 1; a 2 would mean the dropped write was counted, also when it was dropped as late as the
    // commit.
    const auto& writes = store->Writes();
    EXPECT_EQ(writes.taskItemsUpdated + writes.appointmentsUpdated, 1)
        << "the dropped save is not counted as updated";
    EXPECT_THAT(HiddenFiles(Collection(c.kind)), ::testing::IsEmpty()) << "no temporary left";

    // The next session of the same store reads the file as it now is, and may save it again.
    session.mapi->Logon();
    if (c.change == Change::Edit) {
      auto edited = ItemOf(*store, c.kind, "Edited elsewhere");
      edited->SetBody("seen");
      EXPECT_NO_THROW(edited->Save());
    } else {
      // With the target gone, only the bystander is left of that kind.
      EXPECT_EQ(c.kind == ItemKind::Task ? store->Items().TaskItems().size()
                                         : store->Items().Appointments().size(),
                1u);
    }
    EXPECT_NO_THROW(session.mapi->Logoff());
  }
}

TEST_F(OtherWritersTest, ANewItemNeverReplacesAFileThatAppearedUnderItsName) {
  fs::remove_all(StoreFolder());
  const std::string stranger = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n"
                               "BEGIN:VTODO\r\nUID:stranger\r\nSUMMARY:Not ours\r\n"
                               "END:VTODO\r\nEND:VCALENDAR\r\n";
  fs::path taken;
  auto store = NewStore();
  // By the time this runs the new item's text waits in the spares folder, but its .ics name is
  // still free, so the stranger can take it.
  store->BeforeFilesReplaced([&] {
    // The new item's file is named by the UID its waiting text gives.
    for (const auto& spare : fs::directory_iterator(StoreFolder() / ".ferrymark-spares")) {
      const std::string text = ReadFile(spare.path());
      if (text.find("SUMMARY:Mine\r\n") == std::string::npos) continue;
      // The 6 is the length of "\r\nUID:", so uid points at the first character of the value; the
      // substr below ends at the next line break.
      const auto uid = text.find("\r\nUID:") + 6;
      taken = TasksFolder() / (text.substr(uid, text.find("\r\n", uid) - uid) + ".ics");
    }
    // Inside a lambda a failed ASSERT leaves only the lambda, and the test body goes on.
    ASSERT_FALSE(taken.empty());
    WriteFile(taken, stranger);
  });
  Session session(*store);
  session.NewTask("Mine")->Save();
  EXPECT_THAT(FailureOf([&] { session.mapi->Logoff(); }),
              HasSubstr("Another program changed or removed the file " + taken.string()));
  EXPECT_EQ(ReadFile(taken), stranger);
  EXPECT_THAT(HiddenFiles(TasksFolder()), ::testing::IsEmpty());
}

TEST_F(OtherWritersTest, DeletingAnItemLeavesAFileChangedElsewhere) {
  MakeStore();
  auto store = NewStore();
  Session session(*store);
  const fs::path target = FileOf(ItemKind::Task, "Second");
  // The session has already loaded the old version, so the file no longer matches what the store
  // read when the deletion comes.
  EditElsewhere(target);
  const std::string otherVersion = ReadFile(target);

  // The deletion is refused at the call itself, without waiting for Logoff.
  const std::string failure =
      FailureOf([&] { store->Items().Delete(*ItemOf(*store, ItemKind::Task, "Second")); });
  EXPECT_THAT(failure, HasSubstr("Cannot delete the task item"));
  EXPECT_THAT(failure, HasSubstr(target.string()));
  EXPECT_EQ(ReadFile(target), otherVersion);

  // A file the other program removed is simply gone for the deletion too.
  fs::remove(FileOf(ItemKind::Task, "First"));
  EXPECT_NO_THROW(store->Items().Delete(*ItemOf(*store, ItemKind::Task, "First")));
}

TEST_F(OtherWritersTest, ALaterSessionReadsFilesAddedOrChangedBetweenSessions) {
  MakeStore();
  auto store = NewStore();
  Session session(*store);
  session.mapi->Logoff();

  EditElsewhere(FileOf(ItemKind::Appointment, "First"));
  fs::remove(FileOf(ItemKind::Task, "First"));
  WriteFile(TasksFolder() / "added.ics",
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VTODO\r\n"
            "UID:added\r\nSUMMARY:Added elsewhere\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");

  // The same store object logs on again, so what it kept from the first session must give way to
  // the files as they are now.
  session.mapi->Logon();
  std::vector<std::string> tasks, appointments;
  for (const auto& task : store->Items().TaskItems()) tasks.push_back(task->Subject());
  for (const auto& item : store->Items().Appointments()) appointments.push_back(item->Subject());
  EXPECT_THAT(tasks, ::testing::ElementsAre("Second", "Added elsewhere"));
  EXPECT_THAT(appointments, ::testing::ElementsAre("Edited elsewhere", "Second"))
      << "an edited item keeps its place";
  session.mapi->Logoff();
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
