/*
 * Puts a public face on a ResourceStore that works over a FolderBackend. StoreIn builds the two
 * together, and the methods then pass their calls to the shared store, apart from the folder's
 * path, which State answers, and the hook before files are replaced, which goes straight to the
 * backend. DefaultStoreFolder stands apart: it picks a folder from the environment.
 */
#include "ferrymark/stores/vdir/store.h"

#include <cstdlib>

#include "ferrymark/platform/error.h"
#include "stores/resource/resource_store.h"
#include "stores/vdir/folder_backend.h"

namespace ferrymark::stores::vdir {

struct VdirStore::State {
  std::filesystem::path folder;
  // Not owned: the ResourceStore is given the backend, so this may be used only while that store
  // lives.
  FolderBackend* backend;
  // Shared, so that session objects a caller still holds can tell that the store is gone.
  std::shared_ptr<resource::ResourceStore> store;
};

namespace {

std::unique_ptr<VdirStore::State> StoreIn(std::filesystem::path folder, const Clock& clock,
                                          const Locale& locale, VdirStore::Options options) {
  // The folder is copied here, since the store still needs its text and the path itself moves into
  // State last. The plain pointer is taken before the move, after which the unique_ptr would be
  // null.
  auto backend = std::make_unique<FolderBackend>(folder, locale, options.readOnly);
  FolderBackend* held = backend.get();
  auto store = std::make_shared<resource::ResourceStore>(std::move(backend), clock, locale,
                                                         folder.string(), options.readOnly);
  return std::make_unique<VdirStore::State>(
      VdirStore::State{std::move(folder), held, std::move(store)});
}

}  // namespace

VdirStore::VdirStore(std::filesystem::path folder, const Clock& clock, const Locale& locale,
                     Options options)
    : state_(StoreIn(std::move(folder), clock, locale, options)) {}

VdirStore::~VdirStore() = default;

std::filesystem::path DefaultStoreFolder() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
  if (const char* dataHome = std::getenv("XDG_DATA_HOME");
      dataHome && std::filesystem::path(dataHome).is_absolute()) {
    // With XDG_DATA_HOME=/data this gives /data/ferrymark; an empty value is not absolute and
    // falls through to HOME.
    return std::filesystem::path(dataHome) / "ferrymark";
  }
  // A relative HOME is ignored too: it would put the store under whatever folder is current.
  if (const char* home = std::getenv("HOME"); home && std::filesystem::path(home).is_absolute()) {
    return std::filesystem::path(home) / ".local" / "share" / "ferrymark";
  }
  throw Error(
      "no store folder: neither XDG_DATA_HOME nor HOME is set to an absolute path; pass --store "
      "DIR");
}

void VdirStore::RegisterApplication(ObjectFactory& factory) {
  resource::RegisterSessionApplication(factory, state_->store);
}

// Takes the place of an action set before.
void VdirStore::BeforeFilesReplaced(std::function<void()> action) {
  state_->backend->beforeFilesReplaced = std::move(action);
}

void VdirStore::Open() {
  state_->store->Open();
}

memory::Store& VdirStore::Items() {
  return state_->store->Items();
}

const std::string& VdirStore::OpenFailure() const {
  return state_->store->OpenFailure();
}

const VdirStore::WriteCounts& VdirStore::Writes() const {
  return state_->store->Writes();
}

std::string VdirStore::Location() const {
  return state_->folder.string();
}

const std::filesystem::path& VdirStore::Folder() const {
  return state_->folder;
}

}  // namespace ferrymark::stores::vdir
