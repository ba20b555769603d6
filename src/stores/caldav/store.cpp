#include "ferrymark/stores/caldav/store.h"

#include "ferrymark/platform/error.h"
#include "stores/caldav/server_backend.h"
#include "stores/caldav/url.h"
#include "stores/resource/resource_store.h"

namespace ferrymark::stores::caldav {

struct CaldavStore::State {
  std::string location;  // the URL without user or password
  // Shared, so that session objects a caller still holds can tell that the store is gone.
  std::shared_ptr<resource::ResourceStore> store;
};

namespace {

std::unique_ptr<CaldavStore::State> StoreAt(const StoreSettings& settings, const Clock& clock,
                                            const Locale& locale) {
  const std::string location = ShownUrl(settings.location);
  return std::make_unique<CaldavStore::State>(CaldavStore::State{
      location,
      std::make_shared<resource::ResourceStore>(std::make_unique<ServerBackend>(settings, clock),
                                                clock, locale, location, settings.readOnly)});
}

}  // namespace

CaldavStore::CaldavStore(const StoreSettings& settings, const Clock& clock, const Locale& locale)
    : state_(StoreAt(settings, clock, locale)) {}

CaldavStore::~CaldavStore() = default;

void CaldavStore::RegisterApplication(ObjectFactory& factory) {
  resource::RegisterSessionApplication(factory, state_->store);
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
  return state_->location;
}

std::vector<std::string> CaldavStore::Notices() const {
  return state_->store->Notices();
}

}  // namespace ferrymark::stores::caldav
