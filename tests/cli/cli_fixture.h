#pragma once

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_tasks.h"

// The command-line host run as a program: its files, streams, exit statuses and store.
namespace ferrymark::cli {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  int status = -1;        // the exit status; -1 when the program did not exit by itself
  int signal = 0;         // the signal that ended it, if one did
  bool timedOut = false;  // killed by the test for taking too long
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& text);

// Every regular file under the folder with its bytes, symbolic links not followed.
std::map<std::string, std::string> Snapshot(const fs::path& folder);

// Where a started program's standard streams go; an empty path leaves the test's own.
struct Streams {
  fs::path in;
  fs::path out;
  fs::path err;
  int errFd = -1;                // used instead of `err` when set
  std::vector<int> closed = {};  // descriptors the program starts without
};

// A program started with posix_spawn; killed and reaped when dropped while still running.
class Process {
 public:
  Process(const std::vector<std::string>& args, const Streams& streams);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // The raw wait status once the program has ended, or nullopt when it is still running after
  // `limit`.
  std::optional<int> WaitFor(std::chrono::milliseconds limit);
  bool Running();
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct CalendarFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Calendar = std::unique_ptr<icalcomponent, CalendarFree>;

// The file read by libical as another program would: one VCALENDAR without parse errors, or
// nullptr. `why` says what was wrong.
Calendar ReadCalendar(const fs::path& file, std::string* why = nullptr);
// The first VTODO or VEVENT of a calendar.
icalcomponent* ItemOf(icalcomponent* calendar);
// The value of the user property X-FERRYMARK-PROPERTY with that X-NAME; nullopt without one.
std::optional<std::string> UserProperty(icalcomponent* item, const std::string& name);

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program with the arguments, the text on standard input; killed after `limit`.
  Outcome Ferrymark(const std::vector<std::string>& args, const std::string& input = "",
                    std::chrono::milliseconds limit = 120s);
  // The same with standard output and error as `streams` says (its `in` is not used); the
  // outcome holds what reached them where they are regular files.
  Outcome Ferrymark(const std::vector<std::string>& args, const std::string& input, Streams streams,
                    std::chrono::milliseconds limit = 120s);
  // `ferrymark sync` against the test's store in en_US.
  Outcome Sync(const std::string& tasks, std::vector<std::string> extra = {},
               std::chrono::milliseconds limit = 120s);
  std::vector<std::string> SyncArgs(std::vector<std::string> extra = {}) const;

  static testing::HostTask Task(int id, std::string due = "3/5/2008");

  // The item files of the store: its collections' .ics files that are not hidden.
  std::vector<fs::path> ItemFiles() const;
  // Every item file parses with libical and the program lists the store; failures are added to
  // the test.
  void ExpectValidStore();

  fs::path dir;
  fs::path store;
  // Put before the program's path in every command: a program that runs it as another user.
  std::vector<std::string> launcher;
};

}  // namespace ferrymark::cli
