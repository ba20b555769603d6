#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "cli_fixture.h"

// Two programs at once on one store.
namespace ferrymark::cli {
namespace {

using testing::HostTask;

// A pipe whose buffer is already full: a program that writes to it stops in that write until
// the test reads.
class FullPipe {
 public:
  FullPipe() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    // The descriptions are shared with the program, so only the filling is non-blocking.
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    while (::write(fds_[1], filler.data(), filler.size()) > 0) filler_ += filler;
    ::fcntl(fds_[1], F_SETFL, 0);
  }
  ~FullPipe() {
    CloseWriteEnd();
    ::close(fds_[0]);
  }
  int WriteEnd() const { return fds_[1]; }
  void CloseWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything the program wrote, read until it closes its end.
  std::string Drain() {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text.substr(std::min(text.size(), filler_.size()));
  }

 private:
  int fds_[2] = {-1, -1};
  std::string filler_;
};

// True once another process holds the store's lock for writing.
bool LockedByAnother(const fs::path& store) {
  const int fd = ::open((store / ".ferrymark.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

TEST_F(CommandLine, ASecondPassFailsAtOnceWritesNothingAndTheFirstCompletes) {
  ASSERT_EQ(Sync(testing::TaskString({Task(1), Task(2), Task(3)})).status, 0);
  std::vector<HostTask> edited{Task(1), Task(2), Task(3)};
  for (auto& task : edited) {
    task.title += " edited";
    task.mod_Time = "12/31/2030 10:00:00 AM";
  }
  WriteFile(dir / "first-tasks", testing::TaskString(edited));
  const std::string others = testing::TaskString({Task(11), Task(12)});

  const struct {
    const char* name;
    std::vector<std::string> args;
  } seconds[] = {
      {"a pass", SyncArgs({"--output", (dir / "second-result").string()})},
      {"a dry run", SyncArgs({"--dry-run", "--output", (dir / "second-result").string()})},
      {"a listing", {"show", "--store", store.string()}},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.name);
    // The first pass's first word on standard error, StartSync, comes after it has taken the
    // lock: the full pipe holds it there, with the lock, until the second has had its try.
    FullPipe err;
    std::vector<std::string> command{FERRYMARK_CLI};
    for (const auto& arg : SyncArgs({"--tasks", (dir / "first-tasks").string()})) {
      command.push_back(arg);
    }
    Process first(command,
                  {.in = {}, .out = dir / "first-result", .err = {}, .errFd = err.WriteEnd()});
    err.CloseWriteEnd();
    for (int i = 0; i < 60000 && !LockedByAnother(store) && first.Running(); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(LockedByAnother(store)) << "the first pass never held the store";
    const auto before = Snapshot(store);

    const Outcome run = Ferrymark(second.args, others, 60s);
    EXPECT_FALSE(run.timedOut) << "the second waited for the store instead of failing";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("is in use by another Ferrymark pass"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(fs::exists(dir / "second-result"));
    EXPECT_EQ(Snapshot(store), before);
    EXPECT_TRUE(first.Running()) << "the first pass is still held";

    const std::string firstErr = err.Drain();
    const auto status = first.WaitFor(120s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << firstErr;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << firstErr;
    std::string result = ReadFile(dir / "first-result");
    ASSERT_FALSE(result.empty());
    result.pop_back();
    const auto records = testing::TasksOf(result);
    ASSERT_EQ(records.size(), 3u) << firstErr;

    // The store holds the first pass's work and nothing of the second's.
    std::map<std::string, int> items;
    for (const fs::path& file : ItemFiles()) {
      const Calendar calendar = ReadCalendar(file);
      ASSERT_TRUE(calendar) << file;
      icalcomponent* item = ItemOf(calendar.get());
      items[UserProperty(item, "CVTaskID").value_or("?") + " " + icalcomponent_get_summary(item)]++;
    }
    EXPECT_EQ(items, (std::map<std::string, int>{
                         {"1 Task 1 edited", 2}, {"2 Task 2 edited", 2}, {"3 Task 3 edited", 2}}));
  }
}

// True while the process is stopped in a write to a full pipe.
bool StoppedInPipeWrite(pid_t pid) {
  std::string wchan = ReadFile("/proc/" + std::to_string(pid) + "/wchan");
  return wchan.find("pipe_write") != std::string::npos;
}

// A pass started with the arguments, held at its first word to standard error (StartSync) once
// it has read the store: it goes on when the test drains `err`.
std::unique_ptr<Process> StartHeldPass(FullPipe& err, const std::vector<std::string>& args,
                                       const fs::path& out) {
  std::vector<std::string> command{FERRYMARK_CLI};
  command.insert(command.end(), args.begin(), args.end());
  auto pass = std::make_unique<Process>(
      command, Streams{.in = {}, .out = out, .err = {}, .errFd = err.WriteEnd()});
  err.CloseWriteEnd();
  for (int i = 0; i < 60000 && !StoppedInPipeWrite(pass->Pid()) && pass->Running(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  return pass;
}

// Another program, as khal or todoman would, edits one task item and removes one appointment
// while a pass holds the store: the pass fails those saves and leaves both as that program did.
TEST_F(CommandLine, AnotherProgramsEditDuringAPassIsKept) {
  ASSERT_EQ(Sync(testing::TaskString({Task(1), Task(2), Task(3)})).status, 0);
  std::vector<HostTask> edited{Task(1), Task(2), Task(3)};
  for (auto& task : edited) {
    task.title += " edited";
    task.mod_Time = "12/31/2030 10:00:00 AM";
  }
  WriteFile(dir / "tasks", testing::TaskString(edited));

  FullPipe err;
  const auto pass =
      StartHeldPass(err, SyncArgs({"--tasks", (dir / "tasks").string(), "--on-error", "continue"}),
                    dir / "result");
  ASSERT_TRUE(StoppedInPipeWrite(pass->Pid())) << "the pass never stopped at its first word";
  ASSERT_TRUE(LockedByAnother(store));

  // The pass has read the store and waits on its first word to standard error, StartSync.
  fs::path editedFile;
  fs::path removedFile;
  for (const fs::path& file : ItemFiles()) {
    const Calendar calendar = ReadCalendar(file);
    ASSERT_TRUE(calendar) << file;
    icalcomponent* item = ItemOf(calendar.get());
    const auto id = UserProperty(item, "CVTaskID");
    const bool task = icalcomponent_isa(item) == ICAL_VTODO_COMPONENT;
    if (id == "2" && task) editedFile = file;
    if (id == "3" && !task) removedFile = file;
  }
  ASSERT_FALSE(editedFile.empty());
  ASSERT_FALSE(removedFile.empty());
  std::string text = ReadFile(editedFile);
  const auto summary = text.find("SUMMARY:Task 2");
  ASSERT_NE(summary, std::string::npos);
  text.replace(summary, std::string("SUMMARY:Task 2").size(), "SUMMARY:Changed by a phone");
  WriteFile(dir / "edit.ics", text);
  fs::rename(dir / "edit.ics", editedFile);
  fs::remove(removedFile);

  const std::string passErr = err.Drain();
  const auto status = pass->WaitFor(120s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << passErr;
  EXPECT_EQ(WEXITSTATUS(*status), 4) << passErr;
  EXPECT_NE(passErr.find(editedFile.string() + " since this pass read it"), std::string::npos)
      << passErr;
  EXPECT_NE(passErr.find(removedFile.string() + " since this pass read it"), std::string::npos)
      << passErr;
  EXPECT_NE(passErr.find("2 tasks failed"), std::string::npos) << passErr;

  EXPECT_EQ(ReadFile(editedFile), text);
  EXPECT_FALSE(fs::exists(removedFile));
  std::string result = ReadFile(dir / "result");
  ASSERT_FALSE(result.empty());
  result.pop_back();
  const auto records = testing::TasksOf(result);
  ASSERT_EQ(records.size(), 1u) << "the failed tasks hand back no record";
  EXPECT_EQ(records[0].title, "Task 1 edited");

  // The next reader sees the other program's version.
  const Outcome listing = Ferrymark({"show", "--store", store.string(), "--locale", "en_US"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("Changed by a phone"), std::string::npos) << listing.out;
  ExpectValidStore();
}

// The tasks folder swapped for a link to another folder, holding a copy of its files, while a
// pass holds the store: the other folder receives nothing, whichever way the store writes
// (through its spares, or through temporary files beside the files when the spares cannot be
// used), the store's own folder is left as it was, and the pass fails naming the folder.
TEST_F(CommandLine, AFolderSwappedDuringAPassReceivesNothing) {
  const fs::path tasks = store / "tasks";
  const fs::path aside = dir / "aside";
  const fs::path elsewhere = dir / "elsewhere";
  std::vector<HostTask> edited{Task(1), Task(2)};
  for (auto& task : edited) {
    task.title += " edited";
    task.mod_Time = "12/31/2030 10:00:00 AM";
  }
  WriteFile(dir / "tasks", testing::TaskString(edited));
  for (const bool spares : {true, false}) {
    SCOPED_TRACE(spares ? "spares" : "temporary files");
    for (const fs::path& folder : {store, aside, elsewhere}) fs::remove_all(folder);
    ASSERT_EQ(Sync(testing::TaskString({Task(1), Task(2)})).status, 0);
    if (!spares) {
      fs::remove_all(store / ".ferrymark-spares");
      WriteFile(store / ".ferrymark-spares", "not a folder");
    }
    fs::copy(tasks, elsewhere, fs::copy_options::recursive);
    const auto own = Snapshot(tasks);
    const auto other = Snapshot(elsewhere);

    FullPipe err;
    const auto pass = StartHeldPass(
        err, SyncArgs({"--tasks", (dir / "tasks").string(), "--on-error", "continue"}),
        dir / "result");
    ASSERT_TRUE(StoppedInPipeWrite(pass->Pid())) << "the pass never stopped at its first word";
    fs::rename(tasks, aside);
    fs::create_directory_symlink(elsewhere, tasks);

    const std::string passErr = err.Drain();
    const auto status = pass->WaitFor(120s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << passErr;
    EXPECT_EQ(WEXITSTATUS(*status), 4) << passErr;
    EXPECT_NE(passErr.find("the folder " + tasks.string() +
                           " is no longer the collection folder this pass opened"),
              std::string::npos)
        << passErr;
    EXPECT_EQ(Snapshot(elsewhere), other);
    fs::remove(tasks);
    fs::rename(aside, tasks);
    EXPECT_EQ(Snapshot(tasks), own) << "no file of the pass in the store's own folder";
  }
}

}  // namespace
}  // namespace ferrymark::cli
