#pragma once

#include <string>
#include <vector>

#include "ferrymark/stores/store.h"
#include "stores/caldav/cache.h"
#include "stores/caldav/server_backend.h"
#include "stores/resource/mirror.h"
#include "stores/resource/session_store.h"

namespace ferrymark::stores::caldav {

// The engine and the server it is kept on: the mirror loads the collections' resources into the
// engine and sends every save and delete to the item's resource, conditionally.
class ServerStore final : public resource::SessionStore {
 public:
  ServerStore(StoreSettings settings, const Clock& clock, const Locale& locale);
  ~ServerStore() override;
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  // Finds the collections (once) and loads their items; a later session loads again what
  // changed on the server since.
  void OpenSession() override;
  // Saves reach the server as they are made: nothing waits for the session's end.
  void CommitWrites() override { mirror_.Commit(); }
  void CloseSession() override;
  // Loads the items without a session.
  void Open();

  memory::Store& Items() override { return items_; }
  const WriteCounts& Writes() const { return mirror_.Writes(); }
  // What the user should know: collections made, and items the server holds twice.
  std::vector<std::string> Notices() const;
  // The store's URL without user or password.
  std::string Location() const;

 private:
  // The store's lock for this machine, taken without waiting; throws when another pass has it.
  void Lock();
  void Load();
  // Notes the items of one kind that the server holds more than once for one host task.
  void NoteDuplicates();

  StoreSettings settings_;
  memory::Store items_;
  memory::Store::Engine& engine_;
  StoreCache storeCache_;
  ServerBackend backend_;
  resource::Mirror mirror_;
  std::vector<std::string> duplicates_;  // as the last load found them
  bool sessionOpen_ = false;
};

}  // namespace ferrymark::stores::caldav
