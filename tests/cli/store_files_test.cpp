#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "cli_fixture.h"
#include "text_lines.h"

// The store's files through the command-line host: files that other programs put there, text
// that tries to break out of its property, and the files' permissions.
namespace ferrymark::cli {
namespace {

using testing::HostTask;

using testing::Lines;

std::string Calendar(const std::string& components) {
  return Lines({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Other Program//EN"}) + components +
         Lines({"END:VCALENDAR"});
}

// A task of another program that links to host task `id`, last changed in 2008.
std::string ForeignTask(int id, const std::string& uid, const std::string& more = "") {
  return Lines({"BEGIN:VTODO"}) + (uid.empty() ? "" : "UID:" + uid + "\r\n") +
         Lines({"DTSTAMP:20080301T120000Z", "LAST-MODIFIED:20080301T120000Z",
                "SUMMARY:Written elsewhere"}) +
         "X-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=20:" + std::to_string(id) + "\r\n" + more +
         Lines({"END:VTODO"});
}

// Base 64 lines of an attachment of about `bytes` bytes, folded as iCalendar folds.
std::string Attachment(std::size_t bytes) {
  std::string value(bytes, 'A');
  std::string folded = "ATTACH;ENCODING=BASE64;VALUE=BINARY;FMTTYPE=application/octet-stream:";
  for (std::size_t at = 0; at < value.size(); at += 72) {
    if (at > 0) folded += "\r\n ";
    folded += value.substr(at, 72);
  }
  return folded + "\r\n";
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The text with iCalendar's folded lines joined again.
std::string Unfolded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\r\n ") == 0) {
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class StoreFiles : public CommandLine {
 protected:
  // A store of tasks 1 and 2, made by a pass.
  void MakeStore() {
    ASSERT_EQ(Sync(testing::TaskString({Task(1), Task(2, "")})).status, 0);
    outside = dir / "outside";
    fs::create_directories(outside);
  }

  // Host task `id`, changed after everything in the store.
  static HostTask Newer(int id) {
    HostTask task = Task(id);
    task.title = "Changed by the host";
    task.mod_Time = "12/31/2030 10:00:00 AM";
    return task;
  }

  fs::path outside;
};

TEST_F(StoreFiles, FilesFromElsewhereAreHandledAndRewrittenOnlyWhenTheirItemIs) {
  MakeStore();
  const std::string attachment = Attachment(10 << 20);
  const struct {
    const char* name;
    std::string text;
    int task;  // the host task the file's item links to
    // What the rewritten file keeps of the other program's (each line exactly).
    std::vector<std::string> kept;
  } cases[] = {
      {"two components",
       Calendar(ForeignTask(60, "first@elsewhere") +
                Lines({"BEGIN:VTODO", "UID:second@elsewhere", "SUMMARY:The second", "END:VTODO"})),
       60,
       {"UID:first@elsewhere", "UID:second@elsewhere", "SUMMARY:The second"}},
      {"no UID", Calendar(ForeignTask(61, "")), 61, {}},
      {"properties and components the store does not know",
       Calendar(ForeignTask(
           62, "known@elsewhere",
           Lines({"CATEGORIES:Travel", "X-OTHER-APP-FLAG;X-OTHER-PARAM=kept:yes",
                  "ATTENDEE;CN=Ann:mailto:ann@example.com", "BEGIN:VALARM", "ACTION:DISPLAY",
                  "DESCRIPTION:Reminder", "TRIGGER:-PT15M", "END:VALARM"}))),
       62,
       {"UID:known@elsewhere", "CATEGORIES:Travel", "X-OTHER-APP-FLAG;X-OTHER-PARAM=kept:yes",
        "ATTENDEE;CN=Ann:mailto:ann@example.com", "BEGIN:VALARM", "TRIGGER:-PT15M"}},
      {"ten megabytes",
       Calendar(ForeignTask(63, "large@elsewhere", attachment)),
       63,
       {"UID:large@elsewhere"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = store / "tasks" / "foreign.ics";
    WriteFile(file, c.text);

    // A pass that does not write the item leaves the file as it is, and a dry run of one that
    // does changes no file at all.
    Outcome run = Sync(testing::TaskString({Task(1), Task(2, "")}), {}, 60s);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(file) == c.text);
    const auto before = Snapshot(store);
    run = Sync(testing::TaskString({Newer(c.task)}), {"--dry-run"}, 60s);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Snapshot(store) == before);
    EXPECT_NE(run.out.find("Changed by the host"), std::string::npos);

    run = Sync(testing::TaskString({Newer(c.task)}), {}, 60s);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string why;
    const auto calendar = ReadCalendar(file, &why);
    ASSERT_TRUE(calendar) << why;
    EXPECT_STREQ(icalcomponent_get_summary(ItemOf(calendar.get())), "Changed by the host");
    EXPECT_NE(icalcomponent_get_uid(ItemOf(calendar.get())), nullptr);
    std::string text = ReadFile(file);
    for (const auto& line : c.kept) {
      EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << line;
    }
    if (c.task == 63) {
      const std::string value = ":" + std::string(10 << 20, 'A') + "\r\n";
      EXPECT_NE(Unfolded(text).find(value), std::string::npos) << "the attachment";
    }
    ExpectValidStore();
    fs::remove(file);
  }
}

TEST_F(StoreFiles, AFileThatDoesNotParseStopsThePassAndNothingIsWritten) {
  MakeStore();
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a value that is wrong",
       Calendar(Lines({"BEGIN:VEVENT", "UID:x", "DTSTART:tomorrow", "END:VEVENT"}))},
      {"no calendar at all", Lines({"BEGIN:VNOTE", "SUMMARY:A note", "END:VNOTE"})},
      // Walked recursively, this overflowed the stack.
      {"components nested 100,000 deep",
       Calendar(ForeignTask(
           70, "deep@elsewhere",
           Repeated("BEGIN:X-APP-GROUP\r\n", 100000) + Repeated("END:X-APP-GROUP\r\n", 100000)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = store / "calendar" / "broken.ics";
    WriteFile(file, c.text);
    const auto before = Snapshot(store);
    for (const char* mode : {"--on-error=stop", "--dry-run"}) {
      SCOPED_TRACE(mode);
      const Outcome run = Sync(testing::TaskString({Newer(1), Task(3)}), {mode});
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("The store file " + file.string() + " cannot be read"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("move it out of its collection"), std::string::npos);
      EXPECT_TRUE(run.out.empty());
      EXPECT_EQ(Snapshot(store), before);
    }
  }
}

TEST_F(StoreFiles, SymbolicLinksAreNeverFollowedForWriting) {
  MakeStore();
  const fs::path target = outside / "target.ics";
  const std::string targetText = Calendar(ForeignTask(64, "linked@elsewhere"));
  WriteFile(target, targetText);
  const fs::path fifo = outside / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path tasks = store / "tasks";
  fs::create_symlink(target, tasks / "link.ics");
  fs::create_symlink(outside / "missing.ics", tasks / "dangling.ics");
  fs::create_symlink(tasks / "loop.ics", tasks / "loop.ics");
  fs::create_symlink("/dev/zero", tasks / "zero.ics");
  fs::create_symlink(fifo, tasks / "fifo.ics");
  fs::create_symlink(outside, tasks / "folder.ics");
  // A temporary file of ours that is a link: removed, its target not.
  fs::create_symlink(target, tasks / ".link.ics.tmp-abcdef");

  // The linked file is read like any other; files that are no files are passed over, and
  // nothing waits on a pipe or reads a device for ever.
  Outcome run = Sync(testing::TaskString({Task(1), Task(2, "")}), {}, 60s);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(tasks / "link.ics"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tasks / ".link.ics.tmp-abcdef")));

  // Writing the item replaces the link by a file of the store's own.
  run = Sync(testing::TaskString({Newer(64)}), {}, 60s);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(target), targetText) << "the file outside the store changed";
  EXPECT_FALSE(fs::is_symlink(tasks / "link.ics"));
  EXPECT_NE(ReadFile(tasks / "link.ics").find("SUMMARY:Changed by the host"), std::string::npos);
  for (const char* link : {"dangling.ics", "loop.ics", "zero.ics", "fifo.ics", "folder.ics"}) {
    EXPECT_TRUE(fs::is_symlink(tasks / link)) << link;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2)
      << "nothing was added outside the store";

  // A lock file that points elsewhere stops the pass before anything is written.
  const fs::path lockTarget = outside / "lock";
  WriteFile(lockTarget, "not a lock");
  fs::remove(store / ".ferrymark.lock");
  fs::create_symlink(lockTarget, store / ".ferrymark.lock");
  const auto before = Snapshot(store);
  run = Sync(testing::TaskString({Task(5)}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("lock file " + (store / ".ferrymark.lock").string()), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(lockTarget), "not a lock");
  EXPECT_EQ(Snapshot(store), before);
}

TEST_F(StoreFiles, ACollectionThatIsNoRealFolderStopsEveryCommandAndNothingIsWritten) {
  MakeStore();
  // Another program's temporary file, named as the store names its own, where a link leads.
  WriteFile(outside / ".theirs.ics.tmp-abcdef", "another program's");
  const fs::path tasks = store / "tasks";
  fs::rename(tasks, dir / "tasks-away");
  const struct {
    const char* name;
    std::function<void()> put;
    const char* is;
  } cases[] = {
      {"a link to a folder outside", [&] { fs::create_symlink(outside, tasks); },
       "a symbolic link"},
      {"a link to the other collection, as another store's would be",
       [&] { fs::create_symlink("calendar", tasks); }, "a symbolic link"},
      {"a file", [&] { WriteFile(tasks, "not a folder"); }, "a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.put();
    const auto before = Snapshot(store);
    const auto outsideBefore = Snapshot(outside);
    const std::vector<std::string> commands[] = {
        SyncArgs({"--on-error=stop"}),
        SyncArgs({"--dry-run"}),
        {"show", "--store", store.string()},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args.back());
      const Outcome run = Ferrymark(args, testing::TaskString({Newer(1), Task(3)}));
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("The store's collection " + tasks.string() + " is " + c.is),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(run.out.empty());
      EXPECT_EQ(Snapshot(store), before);
      EXPECT_EQ(Snapshot(outside), outsideBefore);
    }
    fs::remove(tasks);
  }
}

TEST_F(StoreFiles, ALockFileThatIsNoRegularFileStopsEveryCommandAtOnce) {
  MakeStore();
  const fs::path lock = store / ".ferrymark.lock";
  const struct {
    const char* name;
    std::function<void()> put;
  } cases[] = {
      // Opening a pipe to read waits for a writer.
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lock);
    c.put();
    const auto before = Snapshot(store);
    const std::vector<std::string> commands[] = {
        SyncArgs(),
        SyncArgs({"--dry-run"}),
        {"show", "--store", store.string()},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args.back());
      const Outcome run = Ferrymark(args, testing::TaskString({Newer(1)}), 30s);
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("The lock file " + lock.string() + " is not a regular file"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(Snapshot(store), before);
    }
    fs::remove(lock);
  }
}

TEST_F(StoreFiles, AnItemFileWhoseNameTakesTheWholeLimitIsRewrittenLikeAnyOther) {
  MakeStore();
  // 255 bytes each, the most a name may have; the second of two-byte characters.
  const std::string names[] = {std::string(251, 'n') + ".ics",
                               "n" + Repeated("\xc3\xa9", 125) + ".ics"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const fs::path file = store / "tasks" / name;
    WriteFile(file, Calendar(ForeignTask(65, "long@elsewhere")));
    const Outcome run = Sync(testing::TaskString({Newer(65)}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadFile(file).find("SUMMARY:Changed by the host"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(store / "tasks")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << "a temporary file left";
    }
    fs::remove(file);
  }
}

// Titles and notes that look like iCalendar: written as text, never as properties or components.
TEST_F(StoreFiles, NoTextAddsRemovesOrChangesAProperty) {
  const std::vector<std::string> texts = {
      "a\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nSUMMARY:injected\r\nEND:VEVENT\r\nBEGIN:VTODO",
      "END:VCALENDAR\r\nBEGIN:VCALENDAR",
      "x\nX-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=20:999",
      "DESCRIPTION:replaced\nLAST-MODIFIED:20300101T000000Z",
      "semi;colon, comma\\backslash \\n \\, \\; \\\\",
      "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM",
      ":;,\"quoted\":",
      "  padded with blanks\t",
      "\r\n",
  };
  std::vector<HostTask> tasks;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    HostTask task = Task(static_cast<int>(i) + 1);
    task.title = texts[i];
    task.comm = texts[i];
    tasks.push_back(task);
  }
  HostTask plain = Task(100);
  plain.comm = "Plain notes";
  tasks.push_back(plain);
  Outcome run = Sync(testing::TaskString(tasks));
  ASSERT_EQ(run.status, 0) << run.err;

  // Each file: one calendar, one item in it with nothing inside, the properties a plain task
  // has (and a companion where iCalendar cannot hold the text exactly), its own identity.
  std::map<std::string, std::multiset<std::string>> plainNames;  // by component kind
  struct File {
    fs::path path;
    std::string id;
    std::string summary;
    std::string description;
    std::multiset<std::string> names;
    std::string kind;
  };
  std::vector<File> files;
  for (const fs::path& path : ItemFiles()) {
    std::string why;
    const auto calendar = ReadCalendar(path, &why);
    ASSERT_TRUE(calendar) << why;
    ASSERT_EQ(icalcomponent_count_components(calendar.get(), ICAL_ANY_COMPONENT), 1) << path;
    icalcomponent* item = ItemOf(calendar.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(icalcomponent_count_components(item, ICAL_ANY_COMPONENT), 0) << path;
    File file{path, UserProperty(item, "CVTaskID").value_or("none"),      "", "",
              {},   icalcomponent_kind_to_string(icalcomponent_isa(item))};
    for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_ANY_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(item, ICAL_ANY_PROPERTY)) {
      const char* name = icalproperty_get_property_name(p);
      file.names.insert(name);
    }
    if (const char* s = icalcomponent_get_summary(item)) file.summary = s;
    if (const char* d = icalcomponent_get_description(item)) file.description = d;
    if (file.id == "100") plainNames[file.kind] = file.names;
    files.push_back(file);
  }
  ASSERT_EQ(plainNames.size(), 2u);
  for (const File& file : files) {
    SCOPED_TRACE(file.path.string());
    const int index = std::stoi(file.id) - 1;
    ASSERT_TRUE(index == 99 || (index >= 0 && index < static_cast<int>(texts.size())))
        << "an identity no task has: " << file.id;
    if (index == 99) continue;
    auto names = file.names;
    for (const char* companion : {"X-FERRYMARK-SUMMARY", "X-FERRYMARK-DESCRIPTION"}) {
      if (names.count(companion) == 1) names.erase(companion);
    }
    // A text of nothing but blanks and line ends gives no SUMMARY and DESCRIPTION.
    for (const char* standard : {"SUMMARY", "DESCRIPTION"}) {
      if (names.count(standard) == 0) names.insert(standard);
    }
    EXPECT_EQ(names, plainNames[file.kind]);
    // What iCalendar holds of the text: everything but carriage returns and the outer blanks.
    std::string shown;
    for (char c : texts[index]) {
      if (c != '\r') shown += c;
    }
    const auto first = shown.find_first_not_of(" \t");
    shown = first == std::string::npos
                ? ""
                : shown.substr(first, shown.find_last_not_of(" \t") - first + 1);
    EXPECT_EQ(file.summary, shown);
    EXPECT_EQ(file.description, shown);
  }

  // Read back from the files (the store is the newer side now), each text is exactly as given.
  std::vector<HostTask> older = testing::TasksOf(run.out.substr(0, run.out.size() - 1));
  for (auto& task : older) task.mod_Time = "1/1/2000";
  run = Sync(testing::TaskString(older));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto records = testing::TasksOf(run.out.substr(0, run.out.size() - 1));
  ASSERT_EQ(records.size(), tasks.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(records[i].title, texts[i]);
    EXPECT_EQ(records[i].comm, texts[i]);
  }

  // A "|" that another program writes stays in the store and reaches the host as a broken bar,
  // so that it cannot shift the fields after it.
  for (const fs::path& path : ItemFiles()) {
    const auto calendar = ReadCalendar(path);
    icalcomponent* item = ItemOf(calendar.get());
    if (UserProperty(item, "CVTaskID") != "100" ||
        icalcomponent_isa(item) != ICAL_VTODO_COMPONENT) {
      continue;
    }
    icalcomponent_set_summary(item, "one|two");
    icalcomponent_set_description(item, "three|four");
    icalproperty* modified = icalcomponent_get_first_property(item, ICAL_LASTMODIFIED_PROPERTY);
    icalproperty_set_lastmodified(modified, icaltime_from_string("20290101T000000Z"));
    WriteFile(path, icalcomponent_as_ical_string(calendar.get()));
  }
  run = Sync(testing::TaskString(older));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto barred = testing::TasksOf(run.out.substr(0, run.out.size() - 1));
  ASSERT_EQ(barred.size(), tasks.size()) << run.out;
  EXPECT_EQ(barred.back().title, "one\xC2\xA6two");
  EXPECT_EQ(barred.back().comm,
            "three\xC2\xA6"
            "four");
  int withBar = 0;
  for (const fs::path& path : ItemFiles()) {
    const auto calendar = ReadCalendar(path);
    ASSERT_TRUE(calendar);
    icalcomponent* item = ItemOf(calendar.get());
    if (UserProperty(item, "CVTaskID") != "100") continue;
    EXPECT_STREQ(icalcomponent_get_summary(item), "one|two");
    ++withBar;
  }
  EXPECT_EQ(withBar, 2) << "the task item, and the appointment that follows it";
}

TEST_F(StoreFiles, FoldersAre0700AndFiles0600WhateverTheUmask) {
  // The test's own files for the program's streams exist before the umask changes.
  for (const char* stream : {"stdin", "stdout", "stderr"}) WriteFile(dir / stream, "");
  for (const mode_t mask : {mode_t{0}, mode_t{0022}, mode_t{0077}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const fs::path top = dir / ("umask-" + std::to_string(mask));
    store = top / "deeper" / "store";
    const mode_t previous = ::umask(mask);
    Outcome run = Sync(testing::TaskString({Task(1), Task(2, "")}));
    // A second pass rewrites the items.
    if (run.status == 0) run = Sync(testing::TaskString({Newer(1), Newer(2)}));
    ::umask(previous);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const fs::path& folder :
         {top, top / "deeper", store, store / "tasks", store / "calendar",
          store / ".ferrymark-spares"}) {
      EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
    std::size_t files = 0;
    std::size_t spares = 0;
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
      if (!entry.is_regular_file()) continue;
      ++(entry.path().parent_path().filename() == ".ferrymark-spares" ? spares : files);
      EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
    }
    EXPECT_EQ(files, 5u) << "the lock, the status file, two task items and an appointment";
    EXPECT_EQ(spares, 3u) << "the three files the second pass replaced";
  }
}

}  // namespace
}  // namespace ferrymark::cli
