#include "ferrymark/stores/vdir/store.h"

#include <cstdlib>

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"
#include "stores/vdir/persisted_store.h"

namespace ferrymark::stores::vdir {

struct VdirStore::State {
  // Shared, so that session objects a caller still holds can tell that the store is gone.
  std::shared_ptr<PersistedStore> store;
};

VdirStore::VdirStore(std::filesystem::path folder, const Clock& clock, const Locale& locale,
                     Options options)
    : state_(std::make_unique<State>(
          State{std::make_shared<PersistedStore>(std::move(folder), clock, locale, options)})) {}

VdirStore::~VdirStore() = default;

std::filesystem::path DefaultStoreFolder() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
  if (const char* dataHome = std::getenv("XDG_DATA_HOME");
      dataHome && std::filesystem::path(dataHome).is_absolute()) {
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
  factory.Register(std::string(outlook::kApplicationClass),
                   [weak = std::weak_ptr<PersistedStore>(state_->store)] {
                     const auto store = weak.lock();
                     if (!store) throw Error("The Ferrymark store has been closed");
                     return resource::SessionApplication(store);
                   });
}

void VdirStore::BeforeFilesReplaced(std::function<void()> action) {
  state_->store->BeforeFilesReplaced() = std::move(action);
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
  return state_->store->Folder().string();
}

const std::filesystem::path& VdirStore::Folder() const {
  return state_->store->Folder();
}

}  // namespace ferrymark::stores::vdir
