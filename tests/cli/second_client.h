#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stores/caldav/collection.h"
#include "stores/caldav/http.h"
#include "test_servers.h"

// Another client of a test's CalDAV server, as a phone or a web calendar reaches it: it finds the
// collections the store uses and reads and edits their items behind the store's back.
namespace ferrymark::cli {

class SecondClient {
 public:
  using ServerItem = std::pair<stores::caldav::Collection*, stores::caldav::FetchedItem>;

  explicit SecondClient(const stores::caldav::testing::TestServer& server);

  // The server's items as they stand now, each collection's.
  std::vector<ServerItem> Items();
  // The item of the task, of one kind ("VTODO", "VEVENT"), as the server holds it now.
  std::optional<ServerItem> Item(int id, const char* component);
  // An edit: a new SUMMARY, stamped LAST-MODIFIED (by default well after any time a test uses;
  // empty: the stamp left as it was). False when there is no such item.
  bool Edit(int id, const char* component, const std::string& summary,
            const std::string& lastModified = "20350101T120000Z");
  // The item's SUMMARY, or "(none)" without the item.
  std::string Summary(int id, const char* component);

 private:
  const stores::caldav::testing::TestServer& server_;
  std::unique_ptr<stores::caldav::HttpClient> client_;
  std::vector<std::unique_ptr<stores::caldav::Collection>> collections_;
};

}  // namespace ferrymark::cli
