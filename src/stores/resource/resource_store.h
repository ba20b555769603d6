#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/store.h"
#include "stores/memory/engine.h"
#include "stores/resource/backend.h"
#include "stores/resource/mirror.h"
#include "stores/resource/session_store.h"

namespace ferrymark::stores::resource {

// The engine kept on a backend's resources, whatever the backend: the mirror loads them into
// the engine and writes every save and delete the engine reports to the item's resource; the
// backend's Open and Close hold the store for a session or a listing.
class ResourceStore final : public SessionStore {
 public:
  // `shown` names the store in what a failure says: its folder, its URL.
  ResourceStore(std::unique_ptr<Backend> backend, const Clock& clock, const Locale& locale,
                std::string shown, bool readOnly);
  ~ResourceStore() override;
  ResourceStore(const ResourceStore&) = delete;
  ResourceStore& operator=(const ResourceStore&) = delete;

  // A session's start: opens the backend for writing (a read-only store only reads) and loads
  // the items; a later session reads again what other programs changed, added or removed since.
  void OpenSession() override;
  void CommitWrites(bool passDone) override { mirror_.Commit(passDone); }
  // Closes the backend, after committing what is pending as far as it goes; saving then fails
  // until the next session.
  void CloseSession() override;
  // Loads the items without a session, once.
  void Open();

  memory::Store& Items() override { return items_; }
  const WriteCounts& Writes() const { return mirror_.Writes(); }
  std::vector<std::string> Notices() const { return backend_->Notices(mirror_.Records()); }
  Backend& GetBackend() { return *backend_; }

 private:
  std::unique_ptr<Backend> backend_;
  memory::Store items_;
  memory::Store::Engine& engine_;
  Mirror mirror_;
  bool sessionOpen_ = false;
  bool loaded_ = false;
};

// Registers the store's application with the factory, for as long as the store lives.
void RegisterSessionApplication(ObjectFactory& factory, const std::shared_ptr<SessionStore>& store);

}  // namespace ferrymark::stores::resource
