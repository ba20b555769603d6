#include "ferrymark/stores/caldav/store.h"

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"
#include "stores/caldav/server_store.h"

namespace ferrymark::stores::caldav {

struct CaldavStore::State {
  // Shared, so that session objects a caller still holds can tell that the store is gone.
  std::shared_ptr<ServerStore> store;
};

CaldavStore::CaldavStore(const StoreSettings& settings, const Clock& clock, const Locale& locale)
    : state_(std::make_unique<State>(
          State{std::make_shared<ServerStore>(settings, clock, locale)})) {}

CaldavStore::~CaldavStore() = default;

void CaldavStore::RegisterApplication(ObjectFactory& factory) {
  factory.Register(std::string(outlook::kApplicationClass),
                   [weak = std::weak_ptr<ServerStore>(state_->store)] {
                     const auto store = weak.lock();
                     if (!store) throw Error("The Ferrymark store has been closed");
                     return resource::SessionApplication(store);
                   });
}

void CaldavStore::Open() {
  state_->store->Open();
}

memory::Store& CaldavStore::Items() {
  return state_->store->Items();
}

const WriteCounts& CaldavStore::Writes() const {
  return state_->store->Writes();
}

const std::string& CaldavStore::OpenFailure() const {
  return state_->store->OpenFailure();
}

std::string CaldavStore::Location() const {
  return state_->store->Location();
}

std::vector<std::string> CaldavStore::Notices() const {
  return state_->store->Notices();
}

}  // namespace ferrymark::stores::caldav
