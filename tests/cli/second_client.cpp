#include "second_client.h"

#include <regex>

#include "stores/caldav/discovery.h"

namespace ferrymark::cli {

using stores::caldav::Collection;
using stores::caldav::HttpClient;
using stores::caldav::HttpOptions;

SecondClient::SecondClient(const stores::caldav::testing::TestServer& server)
    : server_(server) {}

std::vector<SecondClient::ServerItem> SecondClient::Items() {
  if (!client_) {
    HttpOptions options;
    options.credentials.user = server_.User();
    options.credentials.password = server_.Password();
    options.credentials.useNetrc = false;
    client_ = std::make_unique<HttpClient>(server_.Url(), options);
    const auto discovery = stores::caldav::Discover(*client_, server_.Url());
    for (const char* component : {"VTODO", "VEVENT"}) {
      const auto chosen = stores::caldav::ChooseCollection(*client_, discovery, component, "");
      if (collections_.empty() || collections_[0]->Url() != chosen.collection.url) {
        collections_.push_back(std::make_unique<Collection>(*client_, chosen.collection.url,
                                                            stores::caldav::CollectionOptions{}));
      }
    }
  }
  std::vector<ServerItem> items;
  for (const auto& collection : collections_) {
    for (auto& item : collection->Load()) items.emplace_back(collection.get(), std::move(item));
  }
  return items;
}

std::optional<SecondClient::ServerItem> SecondClient::Item(int id, const char* component) {
  for (auto& item : Items()) {
    const std::string& text = item.second.text;
    if (text.find("BEGIN:" + std::string(component)) != std::string::npos &&
        std::regex_search(text, std::regex("X-NAME=CVTaskID;X-TYPE=20:" + std::to_string(id) +
                                           "\r?\n"))) {
      return item;
    }
  }
  return std::nullopt;
}

bool SecondClient::Edit(int id, const char* component, const std::string& summary,
                        const std::string& lastModified) {
  auto item = Item(id, component);
  if (!item) return false;
  std::string text = std::regex_replace(item->second.text, std::regex("SUMMARY:[^\r\n]*"),
                                        "SUMMARY:" + summary);
  if (!lastModified.empty()) {
    text = std::regex_replace(text, std::regex("LAST-MODIFIED:[^\r\n]*"),
                              "LAST-MODIFIED:" + lastModified);
  }
  item->first->Put(item->second.href, text, item->second.etag);
  return true;
}

std::string SecondClient::Summary(int id, const char* component) {
  const auto item = Item(id, component);
  if (!item) return "(none)";
  std::smatch match;
  std::regex_search(item->second.text, match, std::regex("SUMMARY:([^\r\n]*)"));
  return match[1].str();
}

}  // namespace ferrymark::cli
