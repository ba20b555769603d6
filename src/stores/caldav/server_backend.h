#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ferrymark/platform/clock.h"
#include "ferrymark/stores/store.h"
#include "stores/caldav/cache.h"
#include "stores/caldav/collection.h"
#include "stores/caldav/discovery.h"
#include "stores/caldav/http.h"
#include "stores/resource/backend.h"

namespace ferrymark::stores::caldav {

// The store's collections on a CalDAV server as a backend of the mirror: a resource's tag is its
// ETag. Saves are gathered and sent at the commit as conditional PUTs, several in flight at once,
// so that a pass waits for the server's answers once rather than a round trip per save.
class ServerBackend final : public resource::Backend {
 public:
  ServerBackend(StoreSettings settings, const Clock& clock);
  ~ServerBackend() override;

  // Takes the store's lock for this machine, without waiting (exclusive unless read-only: two
  // first passes must not both make collections); for a session, starts the pass's time limit
  // again; and finds the collections, once.
  void Open(Access access) override;
  void Close() override { storeCache_.Unlock(); }
  // Collections made, and items the server holds more than once for one host task.
  std::vector<std::string> Notices(const std::vector<resource::Mirrored>& items) const override;
  // The store's URL without user or password.
  std::string Location() const;

  std::string Shown(const resource::Place& place) const override;
  std::vector<resource::Listed> List() override;
  std::optional<resource::Listed> Read(const resource::Place& place) override;
  resource::Fetched Fetch(const resource::Place& place, const std::string& tag) override;
  resource::Place NewPlace(const memory::ItemData& item, std::string& uid) override;
  bool NamedBy(const resource::Place&, const std::string&) const override { return false; }
  std::optional<std::string> Put(const resource::Place& place, const std::string& text,
                                 const std::optional<std::string>& ifMatch,
                                 const resource::Mirrored& written) override;
  void Delete(const resource::Place& place, const std::string& tag) override;
  void Discard(const resource::Place& place) override;
  // Sends the gathered PUTs; the ones the server refused, or that got no answer, are dropped and
  // thrown as resource::WritesRefused.
  void Commit(const resource::RecordsOfItems&,
              const resource::CommitOutcome& outcome) override;
  bool WritesAtCommit() const override { return true; }
  std::optional<resource::SharedText> ReadStatus() override { return storeCache_.ReadStatus(); }
  void WriteStatus(const resource::StatusText& text) override {
    storeCache_.WriteStatus(text.Whole());
  }

 private:
  // How every collection of the store reads and keeps its cache.
  CollectionOptions CollectionCaching() const;
  std::optional<ChosenCollection> Choose(HttpClient& http, const Discovery& discovery,
                                         const char* component, const std::string& nameOrUrl,
                                         const std::string& remembered);
  // Tells the user when a task list made for task items alone takes appointments too.
  void NoteIgnoredComponentSet(HttpClient& http, const Discovery& discovery,
                               const std::optional<ChosenCollection>& tasks,
                               const std::optional<ChosenCollection>& calendar);
  // The collection whose resources hold items of that kind; none only for a read-only store
  // where the server has no collection that takes them.
  Collection* CollectionOf(memory::ItemKind kind) const;
  // The text of a listed or written resource; the conflict when the store knows none.
  const std::string& KnownText(const resource::Place& place) const;

  std::unique_ptr<HttpClient> NewHttpClient() const;
  // Whether the options name the collections as they did when the remembered ones were chosen
  // (or name none), so that the remembered ones are still the pass's.
  bool NamesAsRemembered(const RememberedCollections& remembered) const;
  void UseCollections(const std::string& tasksUrl, const std::string& calendarUrl);
  // Finds the collections on the server: the ones named, else the ones this store's passes use
  // when the server still has them, else the choice of a first pass.
  void DiscoverCollections();
  // The client, and the collections this store's passes use when the options name them as
  // before, else the ones discovery finds.
  void Connect();
  std::vector<resource::Listed> ListCollections();
  // The answers to the collections' first listing requests, sent together; nullopt for a
  // collection whose listing starts otherwise, and for all when only one has such a request.
  std::vector<std::optional<Response>> FirstListings(const std::vector<Collection*>& collections);
  // Takes a gathered PUT back before it is sent: the resource is as the server holds it.
  void DropPending(const std::string& href);

  StoreSettings settings_;
  const Clock& clock_;
  StoreCache storeCache_;
  std::vector<std::string> notices_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<Collection> tasks_;
  std::unique_ptr<Collection> calendar_;
  bool sharedCollection_ = false;  // the task list holds the appointments too
  bool discovered_ = false;        // the collections in use were found by discovery, not remembered
  // Each resource's text as last listed or written, by href: a save changes it where the item
  // changed, and a resource listed without a usable ETag is checked against it.
  std::unordered_map<std::string, std::string> texts_;
  // A save waiting for the commit.
  struct PendingPut {
    resource::Place place;
    Outgoing request;
    bool made = false;                      // a new resource: If-None-Match
    std::optional<std::string> textBefore;  // the resource's text on the server, where it has one
  };
  std::vector<PendingPut> pending_;                         // in the order of the saves
  std::unordered_map<std::string, std::size_t> pendingAt_;  // by href
};

}  // namespace ferrymark::stores::caldav
