#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "stores/caldav/collection.h"
#include "stores/caldav/http.h"
#include "test_servers.h"

// Another client of a test's CalDAV server, as a phone or a web calendar reaches it: it finds the
// collections the store uses and reads and edits their items behind the store's back.
namespace ferrymark::cli {

// What another client does to an item's iCalendar text, wherever the text lives (a server's
// resource, a folder's file).
// Whether the text holds an item of the component ("VTODO", "VEVENT") linked to the task.
bool HoldsItemOf(const std::string& text, int id, const char* component);
// The text with a new SUMMARY, and LAST-MODIFIED stamped `lastModified` unless that is empty.
std::string EditedText(const std::string& text, const std::string& summary,
                       const std::string& lastModified);
// The text as a client that keeps only what it knows writes it back: without its X- lines.
std::string WithoutXLines(const std::string& text);
// The item's SUMMARY.
std::string SummaryIn(const std::string& text);
// LAST-MODIFIED as a client stamps an edit it makes now: a second after anything before it.
std::string StampNow();

class SecondClient {
 public:
  using ServerItem = std::pair<stores::caldav::Collection*, stores::caldav::FetchedItem>;

  explicit SecondClient(const stores::caldav::testing::TestServer& server);

  // The server's items as they stand now, in every calendar collection of the home.
  std::vector<ServerItem> Items();
  // The items of the task, of one kind ("VTODO", "VEVENT"), as the server holds them now.
  std::vector<ServerItem> ItemsOf(int id, const char* component);
  // The first of them.
  std::optional<ServerItem> Item(int id, const char* component);
  // A new calendar collection at the home's `segment`/, taking the components and shown by
  // `displayName` (by default the segment); its URL.
  std::string MakeCollection(const std::string& segment, const std::vector<std::string>& components,
                             const std::string& displayName = "");
  // The item moved into the collection at that URL under the same name, as a phone moves an
  // item to another list (MOVE; where a server refuses it, a PUT there and a DELETE here).
  // False when there is no such item.
  bool Move(int id, const char* component, const std::string& toCollection);
  // The hrefs of the resources in the collection at that URL.
  std::vector<std::string> HrefsIn(const std::string& collection);
  // The URLs of the home's calendar collections, in the server's order.
  std::vector<std::string> Collections();
  // Whether the server says the collection at that URL takes the component.
  bool Takes(const std::string& url, const char* component);
  // The collection at that URL removed with all it holds.
  void RemoveCollection(const std::string& url);
  // An edit: a new SUMMARY, stamped LAST-MODIFIED (by default well after any time a test uses;
  // empty: the stamp left as it was). False when there is no such item.
  bool Edit(int id, const char* component, const std::string& summary,
            const std::string& lastModified = "20350101T120000Z");
  // The item's text changed as `change` says, written with If-Match. False when there is no
  // such item.
  bool Rewrite(int id, const char* component,
               const std::function<std::string(const std::string&)>& change);
  // The item's SUMMARY, or "(none)" without the item.
  std::string Summary(int id, const char* component);
  // The item removed. False when there is no such item.
  bool Remove(int id, const char* component);

 private:
  const stores::caldav::testing::TestServer& server_;
  stores::caldav::HttpClient& Client();

  std::unique_ptr<stores::caldav::HttpClient> client_;
  // Every collection seen so far, kept for the items handed out.
  std::vector<std::unique_ptr<stores::caldav::Collection>> collections_;
};

// A persisted store a test runs over: the folder store, or a store on one of the test servers.
struct PersistedStore {
  const char* name;
  const stores::caldav::testing::ServerKind* server;  // nullptr: the folder store
};
inline void PrintTo(const PersistedStore& store, std::ostream* out) {
  *out << store.name;
}
// The folder store, then one on each test server.
std::vector<PersistedStore> PersistedStores();

// Another program writing a store's items where the store keeps them: the files of a store
// folder, or the resources of a test server through a second client.
class OtherWriter {
 public:
  // The folder store's folder, or a server (whose second client the writer makes).
  explicit OtherWriter(std::filesystem::path storeFolder) : folder_(std::move(storeFolder)) {}
  explicit OtherWriter(const stores::caldav::testing::TestServer& server)
      : client_(std::make_unique<SecondClient>(server)) {}

  // A new SUMMARY, with LAST-MODIFIED stamped `lastModified` unless that is empty. False when
  // there is no such item.
  bool Edit(int id, const char* component, const std::string& summary,
            const std::string& lastModified);
  bool Remove(int id, const char* component);
  // The item's text changed as `change` says. False when there is no such item.
  bool Rewrite(int id, const char* component,
               const std::function<std::string(const std::string&)>& change);
  // An edit stamped now by a client that writes back only what it knows: no X- lines.
  bool RewriteKnownLines(int id, const char* component, const std::string& summary);
  // The items of the component ("VTODO", "VEVENT") the store holds, linked or not.
  std::size_t Count(const char* component);
  // The item's SUMMARY, or "(none)" without the item.
  std::string Summary(int id, const char* component);
  // The text of the item's resource, or nullopt without the item.
  std::optional<std::string> Text(int id, const char* component);
  // The second client of a server; nullptr for a folder.
  SecondClient* Client() const { return client_.get(); }

 private:
  // The folder store's file of the task's item of one kind.
  std::optional<std::filesystem::path> FileOf(int id, const char* component) const;

  std::filesystem::path folder_;
  std::unique_ptr<SecondClient> client_;
};

// A test over one of the persisted stores, with another program writing its items: the store's
// location, the server it is on (none for the folder store) and the other writer. The cache is
// the test's own, and the server's password in the environment.
class OverPersistedStore : public CommandLine,
                           public ::testing::WithParamInterface<PersistedStore> {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string location_;
  std::unique_ptr<stores::caldav::testing::TestServer> server_;
  std::unique_ptr<OtherWriter> other_;
};

}  // namespace ferrymark::cli
