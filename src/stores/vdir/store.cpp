#include "ferrymark/stores/vdir/store.h"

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

void VdirStore::RegisterApplication(ObjectFactory& factory) {
  factory.Register(std::string(outlook::kApplicationClass),
                   [weak = std::weak_ptr<PersistedStore>(state_->store)] {
                     const auto store = weak.lock();
                     if (!store) throw Error("The Ferrymark store has been closed");
                     return SessionApplication(store);
                   });
}

void VdirStore::Open() {
  state_->store->Open();
}

memory::Store& VdirStore::Items() {
  return state_->store->Items();
}

const VdirStore::WriteCounts& VdirStore::Writes() const {
  return state_->store->Writes();
}

const std::filesystem::path& VdirStore::Folder() const {
  return state_->store->Folder();
}

}  // namespace ferrymark::stores::vdir
