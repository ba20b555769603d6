/*
 * Plays the other programs that change a store's items between passes. SecondClient does it on a
 * CalDAV server: it runs discovery afresh to find an item, and an edit pairs the text just loaded
 * with the ETag that came with it. OtherWriter offers the same edits over a folder of .ics files
 * or, when client_ is set, passes them on to SecondClient. Both recognise a task's item by
 * HoldsItemOf, that is by its component and its CVTaskID line. OverPersistedStore chooses between
 * folder and server in SetUp from the test's parameter, after which a test can work through
 * location_ and other_ alone.
 */
#include "second_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "cli_fixture.h"
#include "stores/caldav/discovery.h"
#include "stores/caldav/url.h"

namespace ferrymark::cli {

using stores::caldav::Collection;
using stores::caldav::HttpClient;
using stores::caldav::HttpOptions;

// The line end after the id keeps task 1 from matching the line of task 12. The pattern also
// counts on X-NAME standing directly before X-TYPE.
bool HoldsItemOf(const std::string& text, int id, const char* component) {
  return text.find("BEGIN:" + std::string(component)) != std::string::npos &&
         std::regex_search(text,
                           std::regex("X-NAME=CVTaskID;X-TYPE=20:" + std::to_string(id) + "\r?\n"));
}

std::string EditedText(const std::string& text, const std::string& summary,
                       const std::string& lastModified) {
  // regex_replace changes each match, so a moved occurrence in the same resource gets the new
  // SUMMARY as well; the same holds for LAST-MODIFIED below, where a text without such a line
  // gains none.
  std::string edited =
      std::regex_replace(text, std::regex("SUMMARY:[^\r\n]*"), "SUMMARY:" + summary);
  if (lastModified.empty()) return edited;
  return std::regex_replace(edited, std::regex("LAST-MODIFIED:[^\r\n]*"),
                            "LAST-MODIFIED:" + lastModified);
}

std::string WithoutXLines(const std::string& text) {
  std::string out;
  bool dropping = false;  // an X- line and the lines folded into it
  for (std::size_t start = 0; start < text.size();) {
    // find gives npos on a last line without a newline; the min with size() - 1 then makes `end`
    // the text's size. For "A\nB" and start 2 that is min(npos, 2) + 1 = 3.
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    const std::string_view line(text.data() + start, end - start);
    const bool folded = line.starts_with(' ') || line.starts_with('\t');
    // A line starting with a space or tab continues the one above and shares its fate; otherwise
    // the tail of a dropped X- line would be left attached to the property before it.
    dropping = folded ? dropping : line.starts_with("X-");
    if (!dropping) out += line;
    start = end;
  }
  return out;
}

std::string SummaryIn(const std::string& text) {
  std::smatch match;
  std::regex_search(text, match, std::regex("SUMMARY:([^\r\n]*)"));
  return match[1].str();
}

std::string StampNow() {
  // The stamp has whole seconds. Waiting 1.1 s puts it at least one second past anything stamped
  // before the call: after 10:00:00.9 the clock reads 10:00:02.0 and the stamp ends in 02, not 00.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Keeps only a reference, so the server must outlive the client. The HttpClient is made at the
// first call to Client().
SecondClient::SecondClient(const stores::caldav::testing::TestServer& server) : server_(server) {}

HttpClient& SecondClient::Client() {
  if (!client_) {
    HttpOptions options;
    options.credentials.user = server_.User();
    options.credentials.password = server_.Password();
    options.credentials.useNetrc = false;
    client_ = std::make_unique<HttpClient>(server_.Url(), options);
  }
  return *client_;
}

std::vector<SecondClient::ServerItem> SecondClient::Items() {
  const auto discovery = stores::caldav::Discover(Client(), server_.Url());
  std::vector<ServerItem> items;
  for (const auto& found : discovery.collections) {
    // Items carry a bare pointer to their Collection, so a collection seen before is reused and
    // none is discarded; the unique_ptr keeps each address fixed while the vector grows.
    auto known = std::find_if(collections_.begin(), collections_.end(),
                              [&](const auto& c) { return c->Url() == found.url; });
    if (known == collections_.end()) {
      collections_.push_back(
          std::make_unique<Collection>(Client(), found.url, stores::caldav::CollectionOptions{}));
      known = collections_.end() - 1;
    }
    for (auto& item : (*known)->Load()) items.emplace_back(known->get(), std::move(item));
  }
  return items;
}

std::vector<SecondClient::ServerItem> SecondClient::ItemsOf(int id, const char* component) {
  std::vector<ServerItem> matching;
  for (auto& item : Items()) {
    if (HoldsItemOf(item.second.text, id, component)) matching.push_back(std::move(item));
  }
  return matching;
}

std::optional<SecondClient::ServerItem> SecondClient::Item(int id, const char* component) {
  auto items = ItemsOf(id, component);
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

std::string SecondClient::MakeCollection(const std::string& segment,
                                         const std::vector<std::string>& components,
                                         const std::string& displayName) {
  const auto discovery = stores::caldav::Discover(Client(), server_.Url());
  const std::string url = discovery.homeUrl + segment + "/";
  std::string set;
  for (const auto& component : components) set += "<C:comp name=\"" + component + "\"/>";
  const auto answer =
      Client().Request("MKCALENDAR", stores::caldav::EncodedUrl(url),
                       {{"Content-Type", "application/xml; charset=utf-8"}},
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<C:mkcalendar xmlns:D=\"DAV:\" "
                       "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>" +
                           (displayName.empty() ? segment : displayName) +
                           "</D:displayname><C:supported-calendar-component-set>" + set +
                           "</C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>");
  EXPECT_EQ(answer.status, 201) << "MKCALENDAR " << url << ": " << answer.body;
  return url;
}

std::vector<std::string> SecondClient::Collections() {
  std::vector<std::string> urls;
  // Looping over a member of the returned temporary keeps the whole result alive until the loop
  // ends.
  for (const auto& found : stores::caldav::Discover(Client(), server_.Url()).collections) {
    urls.push_back(found.url);
  }
  return urls;
}

bool SecondClient::Takes(const std::string& url, const char* component) {
  for (const auto& found : stores::caldav::Discover(Client(), server_.Url()).collections) {
    if (found.url == url) return found.Takes(component);
  }
  // Failing the test here keeps a mistyped URL from passing for a collection that refuses the
  // component. URLs are compared as text, so pass one as Collections() gives it.
  ADD_FAILURE() << "no collection " << url;
  return false;
}

void SecondClient::RemoveCollection(const std::string& url) {
  const auto answer = Client().Request("DELETE", stores::caldav::EncodedUrl(url), {}, "");
  EXPECT_TRUE(answer.status == 200 || answer.status == 204)
      << "DELETE " << url << ": " << answer.status << answer.body;
}

bool SecondClient::Move(int id, const char* component, const std::string& toCollection) {
  auto item = Item(id, component);
  if (!item) return false;
  const std::string& href = item->second.href;
  // The name is what follows the last slash: an href ending in /tasks/a.ics gives a.ics, appended
  // to toCollection, which must therefore end with a slash.
  const std::string to = toCollection + href.substr(href.rfind('/') + 1);
  // Overwrite F makes the server refuse with 412 when the target name is taken, and the check
  // below reports that as a failure.
  const auto answer =
      Client().Request("MOVE", stores::caldav::EncodedUrl(href),
                       {{"Destination", stores::caldav::EncodedUrl(to)}, {"Overwrite", "F"}}, "");
  if (answer.status == 201 || answer.status == 204) return true;
  EXPECT_TRUE(answer.status == 405 || answer.status == 501 || answer.status == 403)
      << "MOVE " << href << " to " << to << ": " << answer.status << answer.body;
  // The copy is written before the original is deleted, so the item exists somewhere throughout.
  // The copy has no ETag yet, hence nullopt; the delete uses the one read with the item.
  Collection(Client(), toCollection, stores::caldav::CollectionOptions{})
      .Put(to, item->second.text, std::nullopt);
  item->first->Delete(href, item->second.etag);
  return true;
}

std::vector<std::string> SecondClient::HrefsIn(const std::string& collection) {
  std::vector<std::string> hrefs;
  Collection listed(Client(), collection, stores::caldav::CollectionOptions{});
  for (const auto& item : listed.ListByPropfind().items) hrefs.push_back(item.href);
  return hrefs;
}

bool SecondClient::Rewrite(int id, const char* component,
                           const std::function<std::string(const std::string&)>& change) {
  auto item = Item(id, component);
  if (!item) return false;
  // Text and ETag come from the same load, so the If-Match covers exactly the text `change` was
  // given.
  item->first->Put(item->second.href, change(item->second.text), item->second.etag);
  return true;
}

bool SecondClient::Edit(int id, const char* component, const std::string& summary,
                        const std::string& lastModified) {
  return Rewrite(id, component,
                 [&](const std::string& text) { return EditedText(text, summary, lastModified); });
}

std::string SecondClient::Summary(int id, const char* component) {
  const auto item = Item(id, component);
  return item ? SummaryIn(item->second.text) : "(none)";
}

bool SecondClient::Remove(int id, const char* component) {
  auto item = Item(id, component);
  if (!item) return false;
  item->first->Delete(item->second.href, item->second.etag);
  return true;
}

std::vector<PersistedStore> PersistedStores() {
  std::vector<PersistedStore> stores{{"Folder", nullptr}};
  // The loop variable must stay a reference: PersistedStore keeps its address, and a copy would be
  // gone after the loop.
  for (const auto& kind : stores::caldav::testing::kAllServers)
    stores.push_back({kind.name, &kind});
  return stores;
}

std::optional<std::filesystem::path> OtherWriter::FileOf(int id, const char* component) const {
  for (const char* collection : {"tasks", "calendar"}) {
    // With an error_code, a folder that does not exist yields an empty iteration instead of an
    // exception.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / collection, ignored)) {
      if (entry.path().extension() == ".ics" &&
          HoldsItemOf(ReadFile(entry.path()), id, component)) {
        return entry.path();
      }
    }
  }
  return std::nullopt;
}

bool OtherWriter::Edit(int id, const char* component, const std::string& summary,
                       const std::string& lastModified) {
  return Rewrite(id, component,
                 [&](const std::string& text) { return EditedText(text, summary, lastModified); });
}

bool OtherWriter::Rewrite(int id, const char* component,
                          const std::function<std::string(const std::string&)>& change) {
  if (client_) return client_->Rewrite(id, component, change);
  const auto file = FileOf(id, component);
  if (!file) return false;
  WriteFile(*file, change(ReadFile(*file)));
  return true;
}

bool OtherWriter::RewriteKnownLines(int id, const char* component, const std::string& summary) {
  // Taken once and before the item is read, because StampNow sleeps.
  const std::string stamp = StampNow();
  return Rewrite(id, component, [&](const std::string& text) {
    // The CVTaskID line is an X- line as well, so afterwards Text, Summary and the like no longer
    // find the item by its id until something writes the link back.
    return WithoutXLines(EditedText(text, summary, stamp));
  });
}

std::size_t OtherWriter::Count(const char* component) {
  const std::string begin = "BEGIN:" + std::string(component);
  std::size_t count = 0;
  if (client_) {
    for (const auto& item : client_->Items()) {
      // Adds 0 or 1 per resource: an event with a moved occurrence holds BEGIN:VEVENT twice and
      // still counts once.
      count += item.second.text.find(begin) != std::string::npos;
    }
    return count;
  }
  for (const char* collection : {"tasks", "calendar"}) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / collection, ignored)) {
      if (entry.path().extension() == ".ics") {
        count += ReadFile(entry.path()).find(begin) != std::string::npos;
      }
    }
  }
  return count;
}

std::optional<std::string> OtherWriter::Text(int id, const char* component) {
  if (client_) {
    const auto item = client_->Item(id, component);
    if (!item) return std::nullopt;
    return item->second.text;
  }
  const auto file = FileOf(id, component);
  if (!file) return std::nullopt;
  return ReadFile(*file);
}

bool OtherWriter::Remove(int id, const char* component) {
  if (client_) return client_->Remove(id, component);
  const auto file = FileOf(id, component);
  return file && std::filesystem::remove(*file);
}

std::string OtherWriter::Summary(int id, const char* component) {
  if (client_) return client_->Summary(id, component);
  const auto file = FileOf(id, component);
  return file ? SummaryIn(ReadFile(*file)) : "(none)";
}

void OverPersistedStore::SetUp() {
  CommandLine::SetUp();
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  if (const auto* kind = GetParam().server) {
    // The server comes first because the writer keeps a reference to it. The order of the members
    // in the class destroys other_ before server_ for the same reason.
    server_ = stores::caldav::testing::TestServer::Start(*kind);
    other_ = std::make_unique<OtherWriter>(*server_);
    location_ = server_->UrlWithUser();
    ::setenv("FERRYMARK_PASSWORD", server_->Password().c_str(), 1);
  } else {
    other_ = std::make_unique<OtherWriter>(store);
    location_ = store.string();
  }
}

void OverPersistedStore::TearDown() {
  ::unsetenv("FERRYMARK_PASSWORD");
  ::unsetenv("XDG_CACHE_HOME");
  CommandLine::TearDown();
}

}  // namespace ferrymark::cli
