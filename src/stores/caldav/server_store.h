#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrymark/stores/store.h"
#include "stores/caldav/cache.h"
#include "stores/caldav/collection.h"
#include "stores/caldav/discovery.h"
#include "stores/caldav/http.h"
#include "stores/ical/session_store.h"

namespace ferrymark::stores::caldav {

// The engine and the server it is kept on: loads the collections' resources into the engine
// and sends every save and delete the engine reports to the item's resource, conditionally.
class ServerStore final : public ical::SessionStore {
 public:
  ServerStore(StoreSettings settings, const Clock& clock, const Locale& locale);
  ~ServerStore() override;
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  // Finds the collections (once) and loads their items; a later session loads again what
  // changed on the server since.
  void OpenSession() override;
  // Saves reach the server as they are made: nothing waits for the session's end.
  void CommitWrites() override {}
  void CloseSession() override;
  // Loads the items without a session.
  void Open();

  memory::Store& Items() override { return items_; }
  const WriteCounts& Writes() const { return writes_; }
  // What the user should know: collections made, and items the server holds twice.
  std::vector<std::string> Notices() const;
  // The store's URL without user or password.
  std::string Location() const;

  void ItemSaving(const memory::ItemEntry& entry, const memory::ItemData& saved) override;
  void ItemDeleting(const memory::ItemEntry& entry) override;
  void ItemUnchanged(const memory::ItemEntry& entry) override;

 private:
  // An item's resource as last read or written.
  struct Resource {
    Collection* collection = nullptr;
    std::string href;
    std::string etag;
    std::string text;
    std::uint64_t order = 0;
    bool orderWritten = false;
  };

  // The store's lock for this machine, taken without waiting; throws when another pass has it.
  void Lock();
  // How every collection of the store reads and keeps its cache.
  CollectionOptions CollectionCaching() const;
  void Connect();
  // The collection for the kind: the one named, else the one this store's passes use, else
  // the choice of a first pass.
  std::optional<ChosenCollection> Choose(HttpClient& http, const Discovery& discovery,
                                         const char* component, const std::string& nameOrUrl,
                                         const std::string& remembered);
  // Tells the user when a task list made for task items alone takes appointments too.
  void NoteIgnoredComponentSet(HttpClient& http, const Discovery& discovery,
                               const std::optional<ChosenCollection>& tasks,
                               const std::optional<ChosenCollection>& calendar);
  void Load();
  // Notes the items of one kind that the server holds more than once for one host task.
  void NoteDuplicates();
  // The collection whose resources hold items of that kind; none only for a read-only store
  // where the server has no collection that takes them.
  Collection* CollectionOf(memory::ItemKind kind);
  void Write(const memory::ItemEntry& entry, const memory::ItemData& saved);

  StoreSettings settings_;
  const Clock& clock_;
  const Locale& locale_;
  memory::Store items_;
  memory::Store::Engine& engine_;
  WriteCounts writes_;
  std::vector<std::string> notices_;
  std::vector<std::string> duplicates_;  // as the last load found them
  StoreCache storeCache_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<Collection> tasks_;
  std::unique_ptr<Collection> calendar_;
  bool sharedCollection_ = false;  // the task list holds the appointments too
  std::map<std::uint64_t, Resource> resources_;  // by the engine's item id
  std::uint64_t lastOrder_ = 0;
  bool sessionOpen_ = false;
};

}  // namespace ferrymark::stores::caldav
