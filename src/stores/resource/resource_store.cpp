#include "stores/resource/resource_store.h"

#include <exception>
#include <utility>

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/object_factory.h"

namespace ferrymark::stores::resource {

ResourceStore::ResourceStore(std::unique_ptr<Backend> backend, const Clock& clock,
                             const Locale& locale, std::string shown, bool readOnly)
    : backend_(std::move(backend)),
      items_(clock, locale),
      engine_(items_.GetEngine()),
      mirror_(*backend_, engine_, locale, std::move(shown), readOnly) {
  engine_.SetObserver(&mirror_);
}

ResourceStore::~ResourceStore() {
  engine_.SetObserver(&ClosedStoreObserver());
  CloseSession();
}

void ResourceStore::OpenSession() {
  if (sessionOpen_) return;
  backend_->Open(Backend::Access::Session);
  try {
    mirror_.Load();
  } catch (...) {
    backend_->Close();
    throw;
  }
  loaded_ = true;
  sessionOpen_ = true;
  mirror_.StartSession();
}

void ResourceStore::CloseSession() {
  // A session dropped without Logoff (a pass that stopped) has no one to tell of a failure: what
  // could not be put in place stays pending for a later session of this store, or is cleared as
  // an interrupted write when the store is next opened.
  if (sessionOpen_) {
    try {
      mirror_.Commit(false);
    } catch (const std::exception&) {
    }
  }
  mirror_.EndSession();
  if (sessionOpen_) backend_->Close();
  sessionOpen_ = false;
}

void ResourceStore::Open() {
  if (loaded_) return;
  backend_->Open(Backend::Access::Listing);
  try {
    mirror_.Load();
  } catch (...) {
    backend_->Close();
    throw;
  }
  backend_->Close();
  loaded_ = true;
}

void RegisterSessionApplication(ObjectFactory& factory,
                                const std::shared_ptr<SessionStore>& store) {
  factory.Register(std::string(outlook::kApplicationClass),
                   [weak = std::weak_ptr<SessionStore>(store)] {
                     const auto live = weak.lock();
                     if (!live) throw Error("The Ferrymark store has been closed");
                     return SessionApplication(live);
                   });
}

}  // namespace ferrymark::stores::resource
