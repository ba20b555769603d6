/*
 * Runs a command-line program as a child process and checks the files it leaves behind. A test
 * gets its own folder from SetUp, and its calls to Ferrymark write the input to a file there,
 * start a Process with redirected streams, wait up to a limit and gather exit status and output
 * into an Outcome. Process keeps the child's pid and wait status together, so that the child is
 * reaped just once. The calendar helpers parse stored items with libical, and ExpectValidStore
 * joins both sides by checking the item files and then asking the program to list the store.
 */
#include "cli_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ferrymark::cli {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Links are tested first because is_regular_file follows them and would record the target's
    // bytes. Directories get no entry, so an empty one leaves no trace in the snapshot.
    if (entry.is_symlink()) {
      files[entry.path().string()] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[entry.path().string()] = ReadFile(entry.path());
    }
  }
  return files;
}

Process::Process(const std::vector<std::string>& args, const Streams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!streams.in.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.in.c_str(), O_RDONLY, 0);
  }
  if (!streams.out.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (streams.errFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.errFd, STDERR_FILENO);
  } else if (!streams.err.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // File actions run in the child in the order they were added. Closing comes last so that errFd
  // can be duplicated before it is closed, and a standard stream listed here ends up closed even
  // if it was redirected above.
  for (const int fd : streams.closed) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> argv;
  // The pointers borrow from args, which must be non-empty and outlive the spawn call. argv[0] has
  // to be a path, since posix_spawn does not search PATH.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number rather than setting errno. A pid of -1 then turns
  // WaitFor, Running and Kill into no-ops.
  if (error != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(error);
  }
}

Process::~Process() {
  if (Running()) Kill();
}

std::optional<int> Process::WaitFor(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so the stored status answers every later call.
  if (status_ || pid_ < 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      return status_;
    }
    // The deadline is checked after waitpid, so a limit of 0ms still polls once; Running depends
    // on this.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

bool Process::Running() {
  return pid_ >= 0 && !WaitFor(0ms);
}

void Process::Kill() {
  // After reaping, the system may give the pid to another process, so a signal must not be sent
  // once a status is stored.
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGKILL);
  // This wait blocks until the killed child is reaped; without it a zombie would remain.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = status;
}

namespace {

// libical records parse errors as properties on the component where they occurred, so nested
// components are searched recursively.
void CollectErrors(icalcomponent* component, std::string& errors) {
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
    errors += std::string(icalproperty_get_xlicerror(p)) + "; ";
  }
  for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    CollectErrors(c, errors);
  }
}

}  // namespace

Calendar ReadCalendar(const fs::path& file, std::string* why) {
  std::string ignored;
  std::string& reason = why != nullptr ? *why : ignored;
  const std::string text = ReadFile(file);
  Calendar calendar(icalparser_parse_string(text.c_str()));
  if (!calendar) {
    reason = "no iCalendar object";
    return nullptr;
  }
  // libical wraps several top-level components in a root component of another kind, so a file with
  // two calendars fails here.
  if (icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) {
    reason = "not one VCALENDAR";
    return nullptr;
  }
  std::string errors;
  CollectErrors(calendar.get(), errors);
  if (!errors.empty()) {
    reason = "libical reports " + errors;
    return nullptr;
  }
  return calendar;
}

// A VTODO wins over a VEVENT. The result belongs to the calendar and must not be used after it is
// freed; it is null when neither is present.
icalcomponent* ItemOf(icalcomponent* calendar) {
  if (icalcomponent* task = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT)) {
    return task;
  }
  return icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
}

// The name sits in a parameter, so for X-FERRYMARK-PROPERTY;X-NAME=color:red a search for "color"
// returns "red". The first match wins, and the returned copy outlives the calendar.
std::optional<std::string> UserProperty(icalcomponent* item, const std::string& name) {
  for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(item, ICAL_X_PROPERTY)) {
    if (std::string_view(icalproperty_get_x_name(p)) != "X-FERRYMARK-PROPERTY") continue;
    for (icalparameter* a = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER); a != nullptr;
         a = icalproperty_get_next_parameter(p, ICAL_X_PARAMETER)) {
      if (std::string_view(icalparameter_get_xname(a)) == "X-NAME" &&
          icalparameter_get_xvalue(a) == name) {
        return std::string(icalproperty_get_x(p));
      }
    }
  }
  return std::nullopt;
}

void CommandLine::SetUp() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  // Parameterised tests have slashes in their names, which would nest folders: "All/Cli" and
  // "Runs/0" become "All-Cli-Runs-0".
  std::replace(name.begin(), name.end(), '/', '-');
  dir = fs::temp_directory_path() / ("ferrymark-cli-" + std::to_string(::getpid()) + "-" + name);
  // Clears what an earlier process with the same pid may have left. Only the store's path is set
  // below; its folder is not created.
  fs::remove_all(dir);
  fs::create_directories(dir);
  store = dir / "store";
}

void CommandLine::TearDown() {
  std::error_code ignored;
  // A test may have removed its own rights to the folder, which would block the deletion. Errors
  // are ignored so that cleanup does not throw.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(dir, ignored);
}

Outcome CommandLine::Ferrymark(const std::vector<std::string>& args, const std::string& input,
                               std::chrono::milliseconds limit) {
  return Ferrymark(args, input, {{}, dir / "stdout", dir / "stderr"}, limit);
}

Outcome CommandLine::Ferrymark(const std::vector<std::string>& args, const std::string& input,
                               Streams streams, std::chrono::milliseconds limit) {
  streams.in = dir / "stdin";
  WriteFile(streams.in, input);
  std::vector<std::string> command = launcher;
  command.push_back(FERRYMARK_CLI);
  command.insert(command.end(), args.begin(), args.end());
  Outcome outcome;
  {
    Process program(command, streams);
    const auto status = program.WaitFor(limit);
    // On a timeout only timedOut is set, while status stays -1 and signal 0, although Kill sends
    // SIGKILL. A program that exits with 3 gives status 3 and signal 0.
    if (!status) {
      outcome.timedOut = true;
      program.Kill();
    } else if (WIFEXITED(*status)) {
      outcome.status = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
      outcome.signal = WTERMSIG(*status);
    }
  }
  for (const auto& [path, text] :
       {std::pair{streams.out, &outcome.out}, {streams.err, &outcome.err}}) {
    // Streams may point at a device or pipe, where reading could block or never end, so only
    // regular files are read back.
    if (!path.empty() && fs::is_regular_file(path)) *text = ReadFile(path);
  }
  return outcome;
}

std::vector<std::string> CommandLine::SyncArgs(std::vector<std::string> extra) const {
  std::vector<std::string> args{"sync", "--store", store.string(), "--locale", "en_US"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

Outcome CommandLine::Sync(const std::string& tasks, std::vector<std::string> extra,
                          std::chrono::milliseconds limit) {
  return Ferrymark(SyncArgs(std::move(extra)), tasks, limit);
}

testing::HostTask CommandLine::Task(int id, std::string due) {
  testing::HostTask task;
  task.t_ID = std::to_string(id);
  task.title = "Task " + std::to_string(id);
  task.d_Date = std::move(due);
  return task;
}

std::vector<fs::path> CommandLine::ItemFiles() const {
  std::vector<fs::path> files;
  for (const char* collection : {"tasks", "calendar"}) {
    // Iterating a missing folder would throw, and a collection may not exist yet.
    if (!fs::is_directory(store / collection)) continue;
    for (const auto& entry : fs::directory_iterator(store / collection)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with('.') && entry.path().extension() == ".ics") {
        files.push_back(entry.path());
      }
    }
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Uses EXPECT checks, so one bad file does not hide later ones or skip the listing.
void CommandLine::ExpectValidStore() {
  for (const fs::path& file : ItemFiles()) {
    std::string why;
    EXPECT_TRUE(ReadCalendar(file, &why)) << file << ": " << why;
  }
  const Outcome show = Ferrymark({"show", "--store", store.string(), "--json"});
  EXPECT_EQ(show.status, 0) << show.err;
}

}  // namespace ferrymark::cli
