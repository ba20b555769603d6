// ferrymark: the command-line host. Runs one sync pass of a task string against a store
// persisted as iCalendar files or kept on a CalDAV server (on Windows, against the running
// Outlook), or lists the store.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ferrymark/control/ferrymark.h"
#include "ferrymark/exchange/task_file.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/stores/store.h"
#ifndef _WIN32
#include "ferrymark/stores/vdir/store.h"
#endif
#include "ferrymark/version.h"
#include "show.h"
#include "terminal.h"

namespace ferrymark::cli {
namespace {

#ifdef _WIN32
// Binary, so that the task file's line ends and other bytes come through as they are. There is
// no O_CLOEXEC on Windows, and the Windows build starts no other program.
constexpr int kReadFlags = O_RDONLY | O_BINARY;
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
#endif

constexpr int kCompleted = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// The pass completed, but the task file changed meanwhile: the result went beside it.
constexpr int kTaskFileChanged = 3;
// The pass completed, but tasks failed and were passed over at the prompt: cron and scripts must
// see it, though the records of the others were handed back.
constexpr int kTasksFailed = 4;

struct CommonOptions {
  std::string store;
  std::string locale;
  // A server's.
  std::string user;
  std::string passwordCommand;
  std::string caFile;
  std::string taskList;
  std::string calendar;
};

struct SyncOptions {
  std::string tasksFile;
  std::string outputFile;
  std::string taskFile;
  std::string onError;
  bool dryRun = false;
};

// A problem with what the user asked for: reported with exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

#ifdef _WIN32
// Outlook is the Windows build's only store.
void RequireClientLocation(const std::string& location) {
  std::string lower = location;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower != stores::kClientLocation) {
    throw UsageError(
        "--store takes only outlook in the Windows build, which syncs with the "
        "running Outlook; the folder and CalDAV stores are not part of it");
  }
}
#endif

// The store the options name: a folder (by default the user's) or a server's URL; on Windows,
// the running Outlook.
stores::StoreSettings ChosenStoreSettings(const CommonOptions& common, bool readOnly) {
  stores::StoreSettings settings;
  settings.location = common.store;
#ifdef _WIN32
  if (settings.location.empty()) settings.location = stores::kClientLocation;
  RequireClientLocation(settings.location);
#else
  if (settings.location.empty()) {
    try {
      settings.location = stores::vdir::DefaultStoreFolder().string();
    } catch (const Error& e) {
      throw UsageError(e.Description());
    }
  }
#endif
  const bool server = stores::IsServerLocation(settings.location);
  for (const std::string* serverOnly : {&common.user, &common.passwordCommand, &common.caFile,
                                        &common.taskList, &common.calendar}) {
    if (!server && !serverOnly->empty()) {
      throw UsageError(
          "--user, --password-command, --ca-file, --task-list and --calendar are "
          "for a store on a server: give --store an http:// or https:// URL");
    }
  }
  settings.readOnly = readOnly;
  settings.user = common.user;
  settings.passwordCommand = common.passwordCommand;
  settings.caFile = common.caFile;
  settings.taskList = common.taskList;
  settings.calendar = common.calendar;
  return settings;
}

#ifndef _WIN32
void AddServerOptions(CLI::App& command, CommonOptions& common);
#endif

void AddStoreOptions(CLI::App& command, CommonOptions& common) {
#ifdef _WIN32
  // Outlook is the Windows build's only store: no folder, no server, no server options.
  command.add_option("--store", common.store,
                     "outlook (the default): the running Outlook, reached by automation");
#else
  command.add_option("--store", common.store,
                     "Store folder (default $XDG_DATA_HOME/ferrymark), or a CalDAV server's "
                     "http:// or https:// URL");
  AddServerOptions(command, common);
#endif
  command.add_option("--locale", common.locale, "Locale for dates, e.g. en_US");
}

#ifndef _WIN32
void AddServerOptions(CLI::App& command, CommonOptions& common) {
  command.add_option("--user", common.user, "User name on the server, when the URL names none");
  command.add_option("--password-command", common.passwordCommand,
                     "Command whose first output line is the server password (else "
                     "FERRYMARK_PASSWORD, else ~/.netrc)");
  command.add_option("--ca-file", common.caFile,
                     "Certificates of a private certificate authority for the server");
  command.add_option("--task-list", common.taskList,
                     "The server's collection for task items, by name or URL; later passes "
                     "keep using it");
  command.add_option("--calendar", common.calendar,
                     "The server's collection for appointments, by name or URL; later passes "
                     "keep using it");
}
#endif

Locale ChosenLocale(const std::string& name) {
  try {
    return Locale::FromEnvironment(name.empty() ? std::nullopt
                                                : std::optional<std::string_view>(name));
  } catch (const Error& e) {
    throw UsageError(e.Description());
  }
}

OnError ChosenOnError(const std::string& given) {
  if (given == "continue") return OnError::Continue;
  if (given == "stop") return OnError::Stop;
  if (given == "ask") return OnError::Ask;
  // Asking needs someone at a terminal.
  return isatty(STDIN_FILENO) || isatty(STDERR_FILENO) ? OnError::Ask : OnError::Stop;
}

// The largest task string taken: what a host of a hundred thousand tasks with long notes sends
// fits many times over, and a file without an end (/dev/zero) is refused before memory runs out.
constexpr std::size_t kMostTaskString = std::size_t{256} << 20;

// The whole of what the descriptor reads, `name` telling the user what it is.
std::string ReadAll(int fd, const std::string& name) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    throw UsageError(name + " is a folder: name the file that holds the task string");
  }
  std::string text;
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw UsageError("cannot read " + name + ": " + std::strerror(errno));
    }
    if (text.size() + static_cast<std::size_t>(got) > kMostTaskString) {
      throw UsageError(name + " holds more than the 256 MiB a task string may have");
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The task string: the whole file (or standard input), less one trailing newline.
std::string ReadTaskString(const std::string& file) {
  std::string text;
  if (file.empty() || file == "-") {
    text = ReadAll(STDIN_FILENO, "standard input");
  } else {
    const std::string name = "the task file '" + file + "'";
    const int fd = ::open(file.c_str(), kReadFlags);
    if (fd < 0) throw UsageError("cannot read " + name + ": " + std::strerror(errno));
    try {
      text = ReadAll(fd, name);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Flushes what is left of the output; a failed write on the way (a full disk, a closed stream)
// means output was lost.
void FinishOutput(std::FILE* out, const std::string& what) {
  if (std::fflush(out) == 0 && !std::ferror(out)) return;
  throw Error("cannot write " + what + ": " +
              (errno != 0 ? std::strerror(errno) : "the write failed"));
}

void WriteResult(const std::string& result, const std::string& file) {
  // The store already holds the pass's changes; only the host's copy of them is missing.
  const std::string lost =
      ". The store keeps what the pass saved; run the pass again for the result";
  if (file.empty() || file == "-") {
    errno = 0;
    std::fwrite(result.data(), 1, result.size(), stdout);
    std::fputc('\n', stdout);
    try {
      FinishOutput(stdout, "the result to standard output");
    } catch (const Error& error) {
      throw Error(error.Description() + lost);
    }
    return;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << result << '\n';
  out.close();
  if (!out) {
    throw Error("cannot write the result to '" + file + "': check the folder and free space" +
                lost);
  }
}

// The host's task list as its file holds it, checked before the pass touches the store.
struct TaskFile {
  std::string text;  // the file's bytes as read, to see whether another program changes them
  std::vector<exchange::HostTask> tasks;
};

TaskFile TaskFileFrom(const std::string& file, bool dryRun) {
  TaskFile taskFile;
  try {
    taskFile.text = exchange::ReadTaskFileText(file);
    taskFile.tasks = exchange::TasksOfTaskFile(file, taskFile.text);
    exchange::RequireDistinctWholeIds(taskFile.tasks);
  } catch (const Error& e) {
    throw UsageError("the task file '" + file + "' cannot be synced: " + e.Description() +
                     "; nothing was synced");
  }
  if (!dryRun) {
    try {
      exchange::CheckTaskFileWritable(file);
    } catch (const Error& e) {
      throw Error(e.Description() + "; nothing was synced");
    }
  }
  return taskFile;
}

// The host's list with the result applied, back in its file; a dry run shows it on standard
// output instead. Where another program changed the file during the pass, the list goes beside
// it, and its path is returned.
std::optional<std::string> KeepResultInTaskFile(TaskFile& taskFile, const std::string& result,
                                                const std::string& file, bool dryRun) {
  exchange::ApplyResultString(taskFile.tasks, result);
  if (dryRun) {
    WriteResult(exchange::TaskStringOf(taskFile.tasks), "");
    return std::nullopt;
  }
  const auto beside = exchange::WriteTaskFileUnlessChanged(file, taskFile.tasks, taskFile.text);
  if (!beside) return std::nullopt;
  return beside->string();
}

std::size_t RecordCount(const std::string& result) {
  if (result.empty()) return 0;
  return (static_cast<std::size_t>(std::count(result.begin(), result.end(), '|')) + 1) / 18;
}

// What the store found that its user should know: a collection made, items held twice.
void PrintNotices(const std::vector<std::string>& notices, TerminalOutput& out) {
  for (const std::string& notice : notices) {
    out.Write("ferrymark: " + Printable(notice) + "\n");
  }
}

// The store as its load failure names it; none for the groupware client, of which the control's
// own load text speaks.
std::string StoreNamed(const stores::ItemStore& store) {
#ifdef _WIN32
  (void)store;
  return "";
#else
  const std::string location = store.Location();
  if (stores::IsServerLocation(location)) return "the CalDAV store " + location;
  return "the folder store '" + location + "'";
#endif
}

int RunSync(const CommonOptions& common, const SyncOptions& options) {
  const Locale locale = ChosenLocale(common.locale);
  TaskFile taskFile;
  if (!options.taskFile.empty()) taskFile = TaskFileFrom(options.taskFile, options.dryRun);
  std::string taskString = options.taskFile.empty() ? ReadTaskString(options.tasksFile)
                                                    : exchange::TaskStringOf(taskFile.tasks);

  SystemClock clock;
  ObjectFactory factory;
  auto wired =
      stores::WireStore(ChosenStoreSettings(common, options.dryRun), factory, clock, locale);
  stores::ItemStore& store = *wired;

  TerminalOutput out(stderr);
  TerminalContainer container(out);
  const std::string storeNamed = StoreNamed(store);
  container.ExplainErrorsBy([&store] { return store.OpenFailure(); }, storeNamed);
  TerminalBoxes boxes(ChosenOnError(options.onError), out);
  TerminalProgressView view(out);
  auto control = std::make_unique<control::Ferrymark>(
      control::Ferrymark::Services{container, factory, boxes, locale, clock, &view});
  control->UserControl_InitProperties();
  control->SetTasking(taskString);
  // The control holds its own copy.
  std::string().swap(taskString);
  control->cmdSync_Click();

  const bool completed = container.LastEnding() == TerminalContainer::Ending::RanOnce;
  const std::string result = control->Tasking();
  // What the summary tells of the store, kept; then the control and the store (their items, the
  // store's mirror of its files) are let go, so that the host's list is not applied beside them.
  const std::vector<std::string> notices = store.Notices();
  const stores::WriteCounts writes = store.Writes();
  const std::string openFailure = store.OpenFailure();
  container.ExplainErrorsBy([openFailure] { return openFailure; }, storeNamed);
  control.reset();
  wired.reset();

  if (completed && options.taskFile.empty()) WriteResult(result, options.outputFile);
  std::optional<std::string> besideTaskFile;
  if (completed && !options.taskFile.empty()) {
    besideTaskFile = KeepResultInTaskFile(taskFile, result, options.taskFile, options.dryRun);
  }

  PrintNotices(notices, out);
  out.Write(std::string(options.dryRun ? "dry run, nothing written: " : "") +
            stores::WriteSummary(writes) + "; " +
            std::to_string(completed ? RecordCount(result) : 0) + " records handed back; " +
            std::to_string(boxes.Prompts()) + " tasks failed\n");
  if (!openFailure.empty() && !container.CauseShown()) {
    out.Write(OpenFailureLine(storeNamed, openFailure));
  }
  if (!completed) {
    out.Write(
        "ferrymark: the pass did not complete and no result was written; the store keeps what "
        "was saved before the failure. Fix the cause above and run again.\n");
  }
  if (besideTaskFile) {
    out.Write("ferrymark: the task file '" + Printable(options.taskFile) +
              "' changed while the pass ran, so it was left as the other program wrote it; the "
              "list with the pass's result is in '" +
              Printable(*besideTaskFile) +
              "'. Merge the two into the task file, then run again.\n");
    return kTaskFileChanged;
  }
  if (!completed) return kFailed;
  if (boxes.Prompts() > 0) {
    out.Write("ferrymark: " + std::to_string(boxes.Prompts()) +
              " tasks failed and were passed over; their host data is unchanged and the next "
              "pass handles them again.\n");
    return kTasksFailed;
  }
  return kCompleted;
}

int RunShow(const CommonOptions& common, bool json) {
  const Locale locale = ChosenLocale(common.locale);
  SystemClock clock;
  const auto store = stores::MakeStore(ChosenStoreSettings(common, true), clock, locale);
  store->Open();
  errno = 0;
  if (json) {
    ShowJson(store->Items(), locale, stdout);
  } else {
    ShowTable(store->Items(), locale, stdout);
  }
  TerminalOutput out(stderr);
  PrintNotices(store->Notices(), out);
  FinishOutput(stdout, "the listing to standard output");
  return kCompleted;
}

// Descriptors 0 to 2 are made open before anything else is: a file opened while one of them is
// closed would take its number, and what is written to that stream would land in the file.
// Standard output takes /dev/null read-only, so that writing the result to it fails and is
// reported as lost.
bool OpenStandardDescriptors() {
#ifdef _WIN32
  // Without fcntl, Windows goes without that care; there the streams are made binary, so
  // that bytes pass as they are instead of line ends turning into CR LF and back.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) _setmode(fd, O_BINARY);
  return true;
#else
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    // The lowest free number is taken, and the lower ones are open by now.
    if (opened != fd) return false;
  }
  return true;
#endif
}

}  // namespace
}  // namespace ferrymark::cli

int main(int argc, char** argv) {
  using namespace ferrymark::cli;
  if (!OpenStandardDescriptors()) return kFailed;
#ifdef _WIN32
  CLI::App app{"Ferrymark keeps a task list and the running Outlook's tasks and calendar in step."};
  constexpr const char* kDryRunHelp = "Show what a pass would do without changing Outlook";
  constexpr const char* kSyncHelp =
      "Run one sync pass: read the task string, sync Outlook, write the result string";
#else
  CLI::App app{"Ferrymark keeps a task list and an iCalendar task and calendar store in step."};
  constexpr const char* kDryRunHelp = "Show what a pass would do without changing any file";
  constexpr const char* kSyncHelp =
      "Run one sync pass: read the task string, sync the store, write the result string";
#endif
  app.require_subcommand(1);
  app.set_version_flag("--version", "ferrymark " FERRYMARK_VERSION);

  CommonOptions common;
  SyncOptions sync;
  bool json = false;

  CLI::App* syncCommand = app.add_subcommand("sync", kSyncHelp);
  AddStoreOptions(*syncCommand, common);
  CLI::Option* tasksOption = syncCommand->add_option("--tasks", sync.tasksFile,
                                                     "Task string file (default standard input)");
  CLI::Option* outputOption = syncCommand->add_option(
      "--output", sync.outputFile, "Result string file (default standard output)");
  syncCommand
      ->add_option("--task-file", sync.taskFile,
                   "The host's task list: read as the task string, then written back with the "
                   "result applied to its tasks")
      ->excludes(tasksOption)
      ->excludes(outputOption);
  syncCommand
      ->add_option("--on-error", sync.onError,
                   "Answer to the error prompt: ask (default on a terminal), continue, stop")
      ->check(CLI::IsMember({"ask", "continue", "stop"}));
  syncCommand->add_flag("--dry-run", sync.dryRun, kDryRunHelp);

  CLI::App* showCommand =
      app.add_subcommand("show", "List the store's task items and appointments");
  AddStoreOptions(*showCommand, common);
  showCommand->add_flag("--json", json, "Write JSON instead of a table");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kUsage;
  }

  try {
    if (syncCommand->parsed()) return RunSync(common, sync);
    return RunShow(common, json);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ferrymark: %s\n", Printable(e.what()).c_str());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ferrymark: %s\n", Printable(e.what()).c_str());
    return kFailed;
  }
}
