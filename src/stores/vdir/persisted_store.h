#pragma once

#include <filesystem>
#include <functional>

#include "ferrymark/stores/vdir/store.h"
#include "stores/memory/engine.h"
#include "stores/resource/mirror.h"
#include "stores/resource/session_store.h"
#include "stores/vdir/folder_backend.h"

namespace ferrymark::stores::vdir {

// The engine and the folder it is persisted in: the mirror loads the folder into the engine and
// writes every save and delete the engine reports to the item's file.
class PersistedStore final : public resource::SessionStore {
 public:
  PersistedStore(std::filesystem::path folder, const Clock& clock, const Locale& locale,
                 VdirStore::Options options);
  ~PersistedStore() override;
  PersistedStore(const PersistedStore&) = delete;
  PersistedStore& operator=(const PersistedStore&) = delete;

  // A session's start: creates the store unless read-only, takes the lock and loads the items;
  // a later session reads again the files that other programs changed, added or removed since.
  void OpenSession() override;
  // Puts the session's saves into their files, together and durably. A file that another
  // program changed or removed since the store read it is left as that program left it, and
  // the save is dropped; that is reported once every other write is in place. Any other
  // failure leaves the writes it could not finish pending, for the next try.
  void CommitWrites() override { mirror_.Commit(); }
  // Gives the lock back, after committing what is pending as far as it goes; saving then fails
  // until the next session.
  void CloseSession() override;
  // Loads the items without a session.
  void Open();

  memory::Store& Items() override { return items_; }
  const VdirStore::WriteCounts& Writes() const { return mirror_.Writes(); }
  const std::filesystem::path& Folder() const { return folder_; }
  // Called by the commit once the writes are durable and before they are put in place.
  std::function<void()>& BeforeFilesReplaced() { return backend_.beforeFilesReplaced; }

 private:
  std::filesystem::path folder_;
  memory::Store items_;
  memory::Store::Engine& engine_;
  FolderBackend backend_;
  resource::Mirror mirror_;
  bool sessionOpen_ = false;
  bool loaded_ = false;
};

}  // namespace ferrymark::stores::vdir
