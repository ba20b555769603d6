/*
 * Starts CalDAV servers, runs passes of the control against them and works out from the server's
 * log and the cache folder what a pass cost. A Server makes its collections as it is constructed;
 * a CaldavWorld then joins a store to a control. A LogMark taken before the press lets Since count
 * only what was logged after it, and the two check functions hold those counts against what the
 * scenario allows. Uploads read back are kept per server kind for the bare PUTs, and settled
 * servers per kind and task count for later passes.
 */
#include "caldav_world.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <utility>

#include "ferrymark/exchange/host_tasks.h"
#include "ferrymark/outlook/objects.h"
#include "temporary_folder.h"

namespace ferrymark::bench {

namespace fs = std::filesystem;
using stores::StoreSettings;
using stores::caldav::Collection;
using stores::caldav::CollectionOptions;
using stores::caldav::HttpClient;
using stores::caldav::HttpOptions;
using stores::caldav::testing::kCyrus;
using stores::caldav::testing::ServerKind;
using stores::caldav::testing::TestServer;

const fs::path& CacheFolder() {
  static const struct Environment {
    // The folder is initialised before this body runs, although it is declared below it. The
    // variable has to be set before a store opens for its cache to land here, so Server's
    // constructor calls CacheFolder.
    Environment() { ::setenv("XDG_CACHE_HOME", folder.Path().c_str(), 1); }
    ferrymark::testing::TemporaryFolder folder{"ferrymark-bench-cache"};
  } environment;
  return environment.folder.Path();
}

HttpOptions ClientOptions(const TestServer& server) {
  HttpOptions options;
  options.credentials.user = server.User();
  options.credentials.password = server.Password();
  options.credentials.useNetrc = false;
  return options;
}

// Members are initialised in the order they are declared: kind has to come before process and
// process before http, since each is built from the one before.
Server::Server(const ServerKind& serverKind)
    : kind(serverKind),
      process(TestServer::Start(kind)),
      http(process->Url(), ClientOptions(*process)) {
  CacheFolder();
  for (const char* name : kCollections) {
    const bool tasks = std::string(name) == "tasks";
    const auto made = http.Request(
        "MKCALENDAR", CollectionUrl(name), {{"Content-Type", "application/xml"}},
        std::string("<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                    "<D:set><D:prop><C:supported-calendar-component-set><C:comp name=\"") +
            (tasks ? "VTODO" : "VEVENT") +
            "\"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>");
    if (made.status != 201) {
      throw std::runtime_error("MKCALENDAR " + CollectionUrl(name) + " answered " +
                               std::to_string(made.status) + ": " + made.body);
    }
  }
}

std::string Server::CollectionPath(const std::string& name) const {
  // The cut keeps the last character of Url, which has to be its slash, so that the path begins
  // with one as in the logs: /alice/tasks/, not alice/tasks/.
  return process->HomeUrl().substr(process->Url().size() - 1) + name + "/";
}

std::string Server::CollectionUrl(const std::string& name) const {
  return process->HomeUrl() + name + "/";
}

// The password travels through the environment of the whole process, so with several servers alive
// the latest call decides: take the settings right before opening the store.
StoreSettings Server::Settings() const {
  ::setenv("FERRYMARK_PASSWORD", process->Password().c_str(), 1);
  StoreSettings settings;
  settings.location = process->UrlWithUser();
  settings.taskList = "tasks";
  settings.calendar = "calendar";
  return settings;
}

CaldavWorld::CaldavWorld(const StoreSettings& settings) : store(settings, clock, BenchLocale()) {
  outlook::RegisterHelperClasses(factory);
  store.RegisterApplication(factory);
}

control::Ferrymark& CaldavWorld::NewControl(const std::string& taskString) {
  control = NewReadyControl(container, factory, boxes, clock, view, taskString);
  return *control;
}

namespace {

// One request as a server's log shows it: method, path and Depth. Radicale writes a line
// "... PROPFIND request for '/alice/' with depth '1' received"; Cyrus, logging each session of
// the user, the request as received: "<TIME<PROPFIND /dav/... HTTP/1.1", its header fields,
// a blank line.
const std::regex& RequestPattern(const ServerKind& kind) {
  static const std::regex radicale(
      R"(\] (\w+) request for '([^']*)'(?: with depth '(\w+)')? received)");
  // Header lines are skipped until one begins with "Depth:", and the pattern cannot pass the blank
  // line, so a Depth of a later request is not taken for this one's. Without the header the third
  // group is empty. Both patterns keep method, path and depth in the same groups, so RequestsIn
  // reads them alike.
  static const std::regex cyrus(
      R"(<\d+<(\w+) (\S+) HTTP/1\.1\r\n(?:(?!Depth:)[^\r\n]+\r\n)*(?:Depth: (\w+)\r\n)?)");
  return std::string(kind.name) == kCyrus.name ? cyrus : radicale;
}

Requests RequestsIn(const Server& server, const std::string& log) {
  const std::regex& request = RequestPattern(server.kind);
  Requests counted;
  std::map<std::string, int> listings;
  for (auto line = std::sregex_iterator(log.begin(), log.end(), request);
       line != std::sregex_iterator(); ++line) {
    const std::string method = (*line)[1];
    const std::string path = (*line)[2];
    const std::string depth = (*line)[3];
    ++counted.total;
    if (method == "PUT") ++counted.puts;
    if (method == "DELETE") ++counted.deletes;
    if (method == "GET") ++counted.gets;
    if (method == "REPORT" && depth == "1") ++counted.multigets;
    for (const char* name : kCollections) {
      const std::string collection = server.CollectionPath(name);
      // Only the collection's own path counts as a listing: a PROPFIND of depth 1 on /alice/ adds
      // to the total alone. On that path a REPORT is a listing at depth 0, while depth 1 makes it
      // a multiget.
      if (path == collection &&
          ((method == "REPORT" && depth == "0") || (method == "PROPFIND" && depth == "1"))) {
        ++listings[collection];
      }
    }
  }
  for (const auto& [collection, count] : listings) {
    counted.mostListingsOfACollection = std::max(counted.mostListingsOfACollection, count);
  }
  return counted;
}

}  // namespace

LogMark::LogMark(const Server& server) : server_(server) {
  for (const auto& file : server.process->LogFiles()) from_[file] = fs::file_size(file);
}

Requests LogMark::Since() const {
  std::string log;
  for (const auto& file : server_.process->LogFiles()) {
    std::ifstream in(file, std::ios::binary);
    // A file that was not there when the mark was taken has no offset and is read from its start,
    // so a log begun since then counts in full.
    in.seekg(static_cast<std::streamoff>(from_.count(file) ? from_.at(file) : 0));
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return RequestsIn(server_, log);
}

WriteStamps CachedItemFiles() {
  WriteStamps items;
  const fs::path root = CacheFolder() / "ferrymark" / "caldav";
  // The iterator would throw on a folder that does not exist yet. Caches of different servers in
  // one run share this root, so the result has meaning only when compared with an earlier one.
  if (!fs::exists(root)) return items;
  for (const auto& file : fs::recursive_directory_iterator(root)) {
    if (file.path().extension() == ".item") NoteWriteStamp(items, file.path());
  }
  return items;
}

int FetchedByUpload(const Requests& requests) {
  return requests.multigets + requests.gets;
}

std::string CheckUpload(CaldavWorld& world, const Requests& requests, int count) {
  if (world.boxes.shown > 0) return "the pass showed a box: " + world.boxes.lastPrompt;
  if (world.container.errors > 0 || world.container.ranOnce != 1)
    return "the pass did not complete";
  const auto& writes = world.store.Writes();
  if (writes.taskItemsCreated != count || writes.appointmentsCreated != count ||
      writes.taskItemsUpdated + writes.appointmentsUpdated != 0) {
    return "the pass did not make one task item and one appointment for each task";
  }
  if (FetchedByUpload(requests) != 0) return "the pass fetched from empty collections";
  if (requests.puts != 2 * count) {
    return "the pass sent " + std::to_string(requests.puts) + " PUTs for " +
           std::to_string(2 * count) + " items";
  }
  return {};
}

std::string CheckPassOverSynced(CaldavWorld& world, const Requests& requests, int fetched,
                                Scenario scenario, int count, int changed) {
  std::string problem = CheckPassOf(*world.control, world.boxes, world.container,
                                    world.store.Items(), scenario, count, changed);
  if (!problem.empty()) return problem;
  if (requests.mostListingsOfACollection > 2) {
    return "a collection took " + std::to_string(requests.mostListingsOfACollection) +
           " listing requests; at most 2 are allowed";
  }
  if (fetched != changed) {
    return "the pass fetched " + std::to_string(fetched) + " items; " + std::to_string(changed) +
           " changed on the server";
  }
  // The collections are remembered: one listing each, and the changed items' fetch.
  if (requests.total > 2 + FetchedByUpload(requests)) {
    return "the pass sent " + std::to_string(requests.total) +
           " requests; one listing per collection and the fetches are all it needs";
  }
  // Two listings and a PUT already make 3 requests and fail the check on the total; this one
  // catches a write that fits under it, such as one listing and one PUT.
  if (requests.puts + requests.deletes > 0)
    return "a pass over unchanged items wrote to the server";
  return {};
}

std::vector<Uploaded> ReadBack(Server& server) {
  std::vector<Uploaded> resources;
  for (const char* name : kCollections) {
    Collection collection(server.http, server.CollectionUrl(name),
                          CollectionOptions{.cacheFolder = std::nullopt});
    for (auto& item : collection.Load()) {
      // The name is what follows the collection's Url, so that PutEach can join it to the Url of
      // another server's collection.
      resources.push_back({name, item.href.substr(collection.Url().size()), std::move(item.text)});
    }
  }
  return resources;
}

std::vector<Uploaded>& LastUpload(const ServerKind& kind) {
  static std::map<std::string, std::vector<Uploaded>> resources;
  return resources[kind.name];
}

const std::vector<Uploaded>& UploadOf(const ServerKind& kind, int count) {
  std::vector<Uploaded>& last = LastUpload(kind);
  // The kept upload is reused only when its size fits, 2000 resources for 1000 tasks. Otherwise,
  // as when the baseline runs first, a separate server is started, filled by one pass and read
  // back.
  if (last.size() != static_cast<std::size_t>(2 * count)) {
    auto origin = std::make_unique<Server>(kind);
    CaldavWorld world(*origin);
    world.NewControl(TaskStringOf(Scenario::AllNew, count)).cmdSync_Click();
    last = ReadBack(*origin);
  }
  return last;
}

BareCollections CollectionsAt(HttpClient& http, const std::string& homeUrl) {
  BareCollections collections;
  for (const char* name : kCollections) {
    collections[name] = std::make_unique<Collection>(
        http, homeUrl + name + "/", CollectionOptions{.cacheFolder = std::nullopt});
  }
  return collections;
}

void PutEach(BareCollections& collections, const std::vector<Uploaded>& resources) {
  for (const Uploaded& resource : resources) {
    Collection& collection = *collections.at(resource.collection);
    // No ETag is given, as the resources are new to the server.
    collection.Put(collection.Url() + resource.name, resource.text, std::nullopt);
  }
}

SettledWorld& SettledServer(const ServerKind& kind, int count) {
  static std::map<std::pair<std::string, int>, SettledWorld> made;
  SettledWorld& world = made[{kind.name, count}];
  if (world.server) return world;
  world.server = std::make_unique<Server>(kind);
  auto host = exchange::HostTasksOf(TaskStringOf(Scenario::LinkedHostNewer, count));
  // Each pass gets a new store and a host string carrying the results of the one before, as
  // successive runs of a host would. The string kept for the benchmark is rendered after both,
  // with the second pass's results applied too.
  for (int pass = 0; pass < 2; ++pass) {
    CaldavWorld passWorld(*world.server);
    control::Ferrymark& control = passWorld.NewControl(exchange::TaskStringOf(host));
    control.cmdSync_Click();
    exchange::ApplyResultString(host, control.Tasking());
  }
  world.taskString = exchange::TaskStringOf(host);
  return world;
}

}  // namespace ferrymark::bench
