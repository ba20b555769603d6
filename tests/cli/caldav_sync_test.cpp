#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>
#include <utility>

#include "cli_fixture.h"
#include "second_client.h"
#include "test_servers.h"

// The command-line host against real CalDAV servers, each started by the test on loopback; a
// second client changes the server's items in between, as a phone or a web calendar would.
namespace ferrymark::cli {
namespace {

using stores::caldav::testing::kAllServers;
using stores::caldav::testing::ServerKind;
using stores::caldav::testing::TestServer;
using testing::HostTask;

// The task's record, or a failure.
HostTask RecordOf(const std::string& result, int id) {
  for (const HostTask& task : testing::TasksOf(result)) {
    if (task.t_ID == std::to_string(id)) return task;
  }
  ADD_FAILURE() << "no record of task " << id << " in " << result;
  return {};
}

std::string WithoutNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class CaldavSync : public CommandLine, public ::testing::WithParamInterface<ServerKind> {
 protected:
  void SetUp() override {
    CommandLine::SetUp();
    // The store's cache goes with the test.
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    server_ = TestServer::Start(GetParam());
    other_ = std::make_unique<SecondClient>(*server_);
    url_ = server_->UrlWithUser();
    ::setenv("FERRYMARK_PASSWORD", server_->Password().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FERRYMARK_PASSWORD");
    ::unsetenv("XDG_CACHE_HOME");
    CommandLine::TearDown();
  }

  std::vector<std::string> ServerArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"sync",  "--store",    url_,      "--locale",
                                  "en_US", "--on-error", "continue"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // One pass; the result string, with a failure added when the pass did not complete.
  std::string Pass(const std::string& tasks) {
    const Outcome run = Ferrymark(ServerArgs(), tasks);
    EXPECT_EQ(run.status, 0) << run.err << "\n" << server_->Log();
    return WithoutNewline(run.out);
  }

  std::optional<SecondClient::ServerItem> ServerItem(int id, const char* component) {
    return other_->Item(id, component);
  }
  void EditOnServer(int id, const char* component, const std::string& summary) {
    ASSERT_TRUE(other_->Edit(id, component, summary)) << "no " << component << " of task " << id;
  }
  std::string SummaryOnServer(int id, const char* component) {
    return other_->Summary(id, component);
  }

  std::unique_ptr<TestServer> server_;
  std::string url_;
  std::unique_ptr<SecondClient> other_;
};

TEST_P(CaldavSync, EditsOnEitherSideReachTheOtherAndADeletedItemIsMadeAgain) {
  // A dry run sends no write, not even the collections a first pass may have to make.
  const std::string tasks = testing::TaskString({Task(1), Task(2)});
  const Outcome dry = Ferrymark(ServerArgs({"--dry-run"}), tasks);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err.find("Made the collection"), std::string::npos) << dry.err;
  EXPECT_EQ(testing::TasksOf(WithoutNewline(dry.out)).size(), 2u);

  // A first pass makes both kinds of item on the server.
  const Outcome made = Ferrymark(ServerArgs(), tasks);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err.find("Made the collection") != std::string::npos, GetParam().homeStartsEmpty)
      << made.err;
  const std::string first = WithoutNewline(made.out);
  for (const int id : {1, 2}) {
    EXPECT_EQ(SummaryOnServer(id, "VTODO"), "Task " + std::to_string(id));
    EXPECT_EQ(SummaryOnServer(id, "VEVENT"), "Task " + std::to_string(id));
  }

  // Changed on the phone: the next pass brings it to the host.
  EditOnServer(1, "VTODO", "Changed on the phone");
  const std::string second = Pass(first);
  EXPECT_EQ(RecordOf(second, 1).title, "Changed on the phone");

  // Changed in the host: the next pass takes it to the server.
  HostTask edited = RecordOf(second, 2);
  edited.title = "Changed in the host";
  edited.ft_Date = "0";
  edited.sen = "0";
  edited.mod_Time = "12/31/2040 10:00:00 AM";
  Pass(testing::TaskString({edited}));
  EXPECT_EQ(SummaryOnServer(2, "VTODO"), "Changed in the host");
  EXPECT_EQ(SummaryOnServer(2, "VEVENT"), "Changed in the host");

  // Deleted on the server: made again, as the folder store does.
  const auto appointment = ServerItem(2, "VEVENT");
  ASSERT_TRUE(appointment);
  appointment->first->Delete(appointment->second.href, appointment->second.etag);
  EXPECT_EQ(SummaryOnServer(2, "VEVENT"), "(none)");
  Pass(testing::TaskString({edited}));
  EXPECT_EQ(SummaryOnServer(2, "VEVENT"), "Changed in the host");

  // The listing shows the server's items like a folder's.
  const Outcome listing = Ferrymark({"show", "--store", url_, "--locale", "en_US"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("Changed on the phone"), std::string::npos) << listing.out;
}

// True while the process is stopped in a write to a full pipe.
bool StoppedInPipeWrite(pid_t pid) {
  return ReadFile("/proc/" + std::to_string(pid) + "/wchan").find("pipe_write") !=
         std::string::npos;
}

// A pass of the command-line host held once it has read the server: its first word to standard
// error meets a full pipe and waits there, the store's lock held, until Finish reads the pipe.
class HeldPass {
 public:
  HeldPass(const std::vector<std::string>& args, const fs::path& result) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    for (ssize_t n = 0; (n = ::write(fds[1], filler.data(), filler.size())) > 0;) {
      fillerBytes_ += static_cast<std::size_t>(n);
    }
    ::fcntl(fds[1], F_SETFL, 0);
    std::vector<std::string> command{FERRYMARK_CLI};
    command.insert(command.end(), args.begin(), args.end());
    pass_ = std::make_unique<Process>(command,
                                      Streams{.in = {}, .out = result, .err = {}, .errFd = fds[1]});
    ::close(fds[1]);
    errFd_ = fds[0];
    for (int i = 0; i < 60000 && !StoppedInPipeWrite(pass_->Pid()) && pass_->Running(); ++i) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ~HeldPass() {
    if (errFd_ >= 0) ::close(errFd_);
  }
  HeldPass(const HeldPass&) = delete;
  HeldPass& operator=(const HeldPass&) = delete;

  bool Held() const { return StoppedInPipeWrite(pass_->Pid()); }

  // Lets the pass go on to its end: its exit status (-1 when it did not exit by itself) and
  // what it wrote to standard error after the filler.
  std::pair<int, std::string> Finish() {
    std::string err;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(errFd_, buffer, sizeof buffer)) > 0) err.append(buffer, got);
    ::close(errFd_);
    errFd_ = -1;
    const auto status = pass_->WaitFor(120s);
    const bool exited = status && WIFEXITED(*status);
    return {exited ? WEXITSTATUS(*status) : -1, err.substr(std::min(fillerBytes_, err.size()))};
  }

 private:
  std::unique_ptr<Process> pass_;
  int errFd_ = -1;
  std::size_t fillerBytes_ = 0;
};

// A dry run fetches what changed, as a pass would, and leaves the cache as the last pass left it.
TEST_P(CaldavSync, ADryRunWritesNothingToTheCache) {
  const std::string first = Pass(testing::TaskString({Task(1)}));
  EditOnServer(1, "VTODO", "Changed on the phone");
  const auto before = Snapshot(dir / "cache");
  const Outcome dry = Ferrymark(ServerArgs({"--dry-run"}), first);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(RecordOf(WithoutNewline(dry.out), 1).title, "Changed on the phone");
  EXPECT_EQ(Snapshot(dir / "cache"), before);
}

// A time as a host stamps an edit: now, a second after whatever came before.
std::string HostTimeNow() {
  std::this_thread::sleep_for(1100ms);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%m/%d/%Y %I:%M:%S %p", &local);
  return text;
}

// A phone edits both tasks while a pass runs, after the host's edits and before the pass writes:
// the task item of one, the appointment of the other. Each pass's save of an edited item is
// refused; the other item of task 1's pair is written by the pass, later than the phone's edit,
// yet the phone's edit still wins: the next pass hands it to the host and to the other item.
TEST_P(CaldavSync, AnotherClientsWriteDuringAPassIsKept) {
  const std::string first = Pass(testing::TaskString({Task(1), Task(2)}));
  std::vector<HostTask> edited = testing::TasksOf(first);
  const std::string editedAt = HostTimeNow();
  for (HostTask& task : edited) {
    task.title += " edited";
    task.ft_Date = "0";
    task.sen = "0";
    task.mod_Time = editedAt;
  }
  WriteFile(dir / "tasks", testing::TaskString(edited));

  HeldPass pass(ServerArgs({"--tasks", (dir / "tasks").string()}), dir / "result");
  ASSERT_TRUE(pass.Held()) << "the pass never stopped at its first word";
  const std::string phoneStamp = StampNow();
  ASSERT_TRUE(other_->Edit(1, "VEVENT", "Moved on the phone meanwhile", phoneStamp));
  ASSERT_TRUE(other_->Edit(2, "VTODO", "Changed on the phone meanwhile", phoneStamp));
  // The pass's own writes then come a second later than the phone's stamp.
  std::this_thread::sleep_for(1100ms);
  const auto [status, err] = pass.Finish();
  EXPECT_EQ(status, 4) << "a completed pass with failed tasks" << err;
  EXPECT_NE(err.find(" on the server since this pass read it"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("2 tasks failed"), std::string::npos) << err;

  // The server keeps the phone's edits; task 1's task item took the host's edit before its
  // appointment's save was refused. The failed tasks hand back no record.
  EXPECT_EQ(SummaryOnServer(1, "VEVENT"), "Moved on the phone meanwhile");
  EXPECT_EQ(SummaryOnServer(1, "VTODO"), "Task 1 edited");
  EXPECT_EQ(SummaryOnServer(2, "VTODO"), "Changed on the phone meanwhile");
  EXPECT_EQ(WithoutNewline(ReadFile(dir / "result")), "");

  // The next pass: the phone's version wins on both, and reaches the host and the other item.
  const std::string next = Pass(testing::TaskString(edited));
  EXPECT_EQ(RecordOf(next, 1).title, "Moved on the phone meanwhile");
  EXPECT_EQ(RecordOf(next, 2).title, "Changed on the phone meanwhile");
  EXPECT_EQ(SummaryOnServer(1, "VTODO"), "Moved on the phone meanwhile");
  EXPECT_EQ(SummaryOnServer(2, "VEVENT"), "Changed on the phone meanwhile");
}

// An edit that leaves LAST-MODIFIED as it was (a client that does not stamp it) still wins
// against a host that did not change: the changed ETag tells.
TEST_P(CaldavSync, AnEditThatKeepsLastModifiedStillReachesTheHost) {
  const std::string first = Pass(testing::TaskString({Task(1)}));
  const std::string settled = Pass(first);
  ASSERT_TRUE(other_->Edit(1, "VTODO", "Renamed without a stamp", ""));
  const std::string next = Pass(settled);
  EXPECT_EQ(RecordOf(next, 1).title, "Renamed without a stamp");
  EXPECT_EQ(SummaryOnServer(1, "VEVENT"), "Renamed without a stamp");
}

TEST_P(CaldavSync, CollectionsStayPutWhateverTheServerListsFirst) {
  const std::string first = Pass(testing::TaskString({Task(1)}));
  const std::string tasksUrl = ServerItem(1, "VTODO")->first->Url();
  const std::string calendarUrl = ServerItem(1, "VEVENT")->first->Url();

  // A phone's new collection, listed before the store's: neither a later pass nor a first pass
  // from another machine (another cache) moves there.
  const std::string listedFirst = other_->MakeCollection("aaa", {"VTODO", "VEVENT"});
  std::vector<HostTask> tasks = testing::TasksOf(first);
  tasks.push_back(Task(2));
  Pass(testing::TaskString(tasks));
  ::setenv("XDG_CACHE_HOME", (dir / "another machine").c_str(), 1);
  tasks.push_back(Task(3));
  Pass(testing::TaskString(tasks));
  for (const int id : {1, 2, 3}) {
    for (const auto& [component, url] : {std::pair("VTODO", tasksUrl), {"VEVENT", calendarUrl}}) {
      const auto items = other_->ItemsOf(id, component);
      ASSERT_EQ(items.size(), 1u) << component << " of task " << id;
      EXPECT_EQ(items[0].first->Url(), url) << component << " of task " << id;
    }
  }

  // The store's task list gone: the pass says so and moves nowhere until told. A server whose
  // default calendar holds the store's items and cannot be removed never gets there.
  if (!GetParam().removesDefaultCalendar) return;
  other_->RemoveCollection(tasksUrl);
  const Outcome gone = Ferrymark(ServerArgs(), testing::TaskString(tasks));
  EXPECT_NE(gone.status, 0);
  EXPECT_NE(gone.err.find("is gone from the server"), std::string::npos) << gone.err;
  EXPECT_NE(gone.err.find("--task-list"), std::string::npos) << gone.err;
  EXPECT_TRUE(other_->ItemsOf(1, "VTODO").empty()) << "nothing was made elsewhere";

  // Named, it is the store's from then on (with the calendar, where the two were one).
  std::vector<std::string> naming{"--task-list", "aaa"};
  if (calendarUrl == tasksUrl) naming.insert(naming.end(), {"--calendar", "aaa"});
  const Outcome named = Ferrymark(ServerArgs(naming), testing::TaskString(tasks));
  EXPECT_EQ(named.status, 0) << named.err;
  tasks.push_back(Task(4));
  Pass(testing::TaskString(tasks));
  for (const int id : {1, 4}) {
    const auto items = other_->ItemsOf(id, "VTODO");
    ASSERT_EQ(items.size(), 1u) << "task " << id;
    EXPECT_EQ(items[0].first->Url(), listedFirst) << "task " << id;
  }
}

// A first pass (a lost cache, a second computer) finds the store's collections by what the store
// wrote there, wherever another client has moved some of it and whatever the server lists first.
TEST_P(CaldavSync, AFirstPassTakesTheCollectionsHoldingMostOfTheStoresItems) {
  const std::string first = Pass(testing::TaskString({Task(1), Task(2), Task(3)}));
  const std::string tasksUrl = ServerItem(1, "VTODO")->first->Url();
  const std::string calendarUrl = ServerItem(1, "VEVENT")->first->Url();
  const std::string shopping = other_->MakeCollection("aaa-shopping", {"VTODO", "VEVENT"});
  ASSERT_TRUE(other_->Move(1, "VTODO", shopping));
  ASSERT_TRUE(other_->Move(1, "VEVENT", shopping));
  ASSERT_EQ(other_->HrefsIn(shopping).size(), 2u);

  ::setenv("XDG_CACHE_HOME", (dir / "another machine").c_str(), 1);
  Pass(first);
  EXPECT_EQ(other_->HrefsIn(shopping).size(), 2u) << "nothing new in the phone's list";
  for (const int id : {2, 3}) {
    for (const auto& [component, url] : {std::pair("VTODO", tasksUrl), {"VEVENT", calendarUrl}}) {
      const auto items = other_->ItemsOf(id, component);
      ASSERT_EQ(items.size(), 1u) << component << " of task " << id;
      EXPECT_EQ(items[0].first->Url(), url) << component << " of task " << id;
    }
  }

  // As many of the store's task items in each: no guess, the user is asked to name one.
  ASSERT_TRUE(other_->Move(2, "VTODO", shopping));
  ::setenv("XDG_CACHE_HOME", (dir / "a third machine").c_str(), 1);
  const auto before = other_->Items().size();
  const Outcome tie = Ferrymark(ServerArgs(), first);
  EXPECT_NE(tie.status, 0);
  EXPECT_NE(tie.err.find("each hold 2 of this store's task items (VTODO)"), std::string::npos)
      << tie.err;
  for (const std::string& url : {tasksUrl, shopping}) {
    EXPECT_NE(tie.err.find(url), std::string::npos) << url << " in " << tie.err;
  }
  EXPECT_NE(tie.err.find("--task-list"), std::string::npos) << tie.err;
  EXPECT_EQ(other_->Items().size(), before) << "nothing was written";
}

TEST_P(CaldavSync, ANameThatSeveralCollectionsAnswerToIsRefused) {
  const std::string work = other_->MakeCollection("work", {"VTODO"}, "Tasks");
  const std::string home = other_->MakeCollection("home-list", {"VTODO"}, "Tasks");
  const Outcome named =
      Ferrymark(ServerArgs({"--task-list", "Tasks"}), testing::TaskString({Task(1)}));
  EXPECT_NE(named.status, 0);
  EXPECT_NE(named.err.find("Several calendar collections answer to \"Tasks\""), std::string::npos)
      << named.err;
  for (const std::string& url : {work, home}) {
    EXPECT_NE(named.err.find(url), std::string::npos) << url << " in " << named.err;
  }
  EXPECT_TRUE(other_->ItemsOf(1, "VTODO").empty()) << "nothing was written";

  // A URL names one, and later passes keep to it.
  const Outcome byUrl =
      Ferrymark(ServerArgs({"--task-list", home}), testing::TaskString({Task(1)}));
  ASSERT_EQ(byUrl.status, 0) << byUrl.err;
  Pass(WithoutNewline(byUrl.out));
  const auto items = other_->ItemsOf(1, "VTODO");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first->Url(), home);
}

TEST_P(CaldavSync, ACalendarThatTakesNoAppointmentsIsRefused) {
  const std::string shopping = other_->MakeCollection("shopping", {"VTODO"});
  const Outcome run =
      Ferrymark(ServerArgs({"--calendar", "shopping"}), testing::TaskString({Task(1)}));
  // Only a server that keeps the component set given at MKCALENDAR can tell.
  if (other_->Takes(shopping, "VEVENT")) {
    EXPECT_EQ(run.status, 0) << run.err;
    return;
  }
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("cannot hold appointments (VEVENT): the server says it takes only VTODO"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(other_->Items().empty()) << "nothing was written";
}

TEST_P(CaldavSync, AFirstPassInAnEmptyHomeSaysWhenTheServerIgnoresAComponentSet) {
  if (!GetParam().removesDefaultCalendar) {
    GTEST_SKIP() << GetParam().name << " keeps a default calendar: its home is never empty";
  }
  for (const std::string& url : other_->Collections()) other_->RemoveCollection(url);
  const Outcome run = Ferrymark(ServerArgs(), testing::TaskString({Task(1)}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Made the collection"), std::string::npos) << run.err;
  const auto task = ServerItem(1, "VTODO");
  ASSERT_TRUE(task);
  const bool ignored = other_->Takes(task->first->Url(), "VEVENT");
  EXPECT_EQ(run.err.find("The server did not keep the component set given when making " +
                         task->first->Url() + ": made for task items alone, it takes every kind") !=
                std::string::npos,
            ignored)
      << run.err;
}

TEST_P(CaldavSync, ASecondPassOnTheStoreWhileOneRunsFailsAtOnce) {
  const std::string first = Pass(testing::TaskString({Task(1)}));
  WriteFile(dir / "tasks", testing::TaskString({RecordOf(first, 1), Task(2)}));
  HeldPass running(ServerArgs({"--tasks", (dir / "tasks").string()}), dir / "result");
  ASSERT_TRUE(running.Held()) << "the pass never stopped at its first word";

  const Outcome second = Ferrymark(ServerArgs(), ReadFile(dir / "tasks"), 20s);
  EXPECT_FALSE(second.timedOut);
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.err.find("is in use by another Ferrymark pass on this machine"),
            std::string::npos)
      << second.err;
  EXPECT_TRUE(second.out.empty());

  const auto [status, err] = running.Finish();
  EXPECT_EQ(status, 0) << err;
  for (const int id : {1, 2}) {
    for (const char* component : {"VTODO", "VEVENT"}) {
      EXPECT_EQ(other_->ItemsOf(id, component).size(), 1u) << component << " of task " << id;
    }
  }
}

TEST_P(CaldavSync, TwoMachinesMakingOneTaskLeaveOneItemOfEachKind) {
  const auto onMachine = [&](const char* name) {
    ::setenv("XDG_CACHE_HOME", (dir / name).c_str(), 1);
  };
  onMachine("machine A");
  const std::string first = Pass(testing::TaskString({Task(1)}));
  const std::string both = testing::TaskString({RecordOf(first, 1), Task(2)});
  WriteFile(dir / "tasks", both);

  // B has read the server before A makes task 2's items; B's own then meet A's, and B writes
  // into the items A made rather than fail.
  onMachine("machine B");
  HeldPass machineB(ServerArgs({"--tasks", (dir / "tasks").string()}), dir / "result");
  ASSERT_TRUE(machineB.Held()) << "the pass never stopped at its first word";
  onMachine("machine A");
  Pass(both);
  const auto [status, err] = machineB.Finish();
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("0 tasks failed"), std::string::npos) << err;

  onMachine("machine B");
  const std::string next = Pass(both);
  EXPECT_EQ(RecordOf(next, 2).title, "Task 2");
  for (const int id : {1, 2}) {
    for (const auto& [component, kind] : {std::pair("VTODO", "task"), {"VEVENT", "appointment"}}) {
      const auto items = other_->ItemsOf(id, component);
      ASSERT_EQ(items.size(), 1u) << component << " of task " << id;
      const std::string name =
          "/ferrymark-" + std::string(kind) + "-" + std::to_string(id) + ".ics";
      EXPECT_TRUE(items[0].second.href.ends_with(name)) << items[0].second.href;
    }
  }
}

TEST_P(CaldavSync, DuplicatesOnTheServerAreNamedAndNotMultiplied) {
  const std::string first = Pass(testing::TaskString({Task(1), Task(2)}));
  // An old copy of task 1's task item, as two clients once made it.
  const auto original = ServerItem(1, "VTODO");
  ASSERT_TRUE(original);
  const std::string copy = original->first->Url() + "copy-of-task-1.ics";
  const std::string copyText = std::regex_replace(
      original->second.text, std::regex("\nUID:[^\r\n]*"), "\nUID:copy-of-task-1");
  original->first->Put(copy, copyText, std::nullopt);

  const Outcome listing = Ferrymark({"show", "--store", url_, "--locale", "en_US"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  const std::string notice = "The server holds 2 task items linked to host task 1: ";
  EXPECT_NE(listing.err.find(notice), std::string::npos) << listing.err;
  EXPECT_NE(listing.err.find(copy), std::string::npos) << listing.err;
  EXPECT_NE(listing.err.find(original->second.href), std::string::npos) << listing.err;

  const Outcome pass = Ferrymark(ServerArgs(), first);
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_NE(pass.err.find(notice), std::string::npos) << pass.err;
  EXPECT_EQ(other_->ItemsOf(1, "VTODO").size(), 2u);
  EXPECT_EQ(other_->ItemsOf(1, "VEVENT").size(), 1u);
  EXPECT_EQ(other_->ItemsOf(2, "VTODO").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, CaldavSync, ::testing::ValuesIn(kAllServers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLine, AWrongPasswordForTheServerFailsSayingSo) {
  const auto server = TestServer::StartRadicale("alice", "right secret");
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  ::setenv("FERRYMARK_PASSWORD", "wrong secret", 1);
  const std::string url = "http://alice@" + server->Url().substr(7);
  const Outcome run =
      Ferrymark({"sync", "--store", url, "--locale", "en_US"}, testing::TaskString({Task(1)}));
  ::unsetenv("FERRYMARK_PASSWORD");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("401"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("user name or password"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("wrong secret"), std::string::npos) << "the password is never shown";
  EXPECT_NE(run.err.find("the CalDAV store " + server->Url()), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Outlook"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace ferrymark::cli
