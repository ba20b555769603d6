#include "stores/vdir/persisted_store.h"

#include <exception>
#include <utility>

namespace ferrymark::stores::vdir {

PersistedStore::PersistedStore(std::filesystem::path folder, const Clock& clock,
                               const Locale& locale, VdirStore::Options options)
    : folder_(std::move(folder)),
      items_(clock, locale),
      engine_(items_.GetEngine()),
      backend_(folder_, locale, options.readOnly),
      mirror_(backend_, engine_, locale, folder_.string(), options.readOnly) {
  engine_.SetObserver(&mirror_);
}

PersistedStore::~PersistedStore() {
  engine_.SetObserver(&resource::ClosedStoreObserver());
  CloseSession();
}

void PersistedStore::OpenSession() {
  if (sessionOpen_) return;
  backend_.OpenSession();
  try {
    mirror_.Load();
  } catch (...) {
    backend_.Release();
    throw;
  }
  loaded_ = true;
  sessionOpen_ = true;
  mirror_.StartSession();
}

void PersistedStore::CloseSession() {
  // A session dropped without Logoff has no one to tell of a failure; what could not be put in
  // place stays pending for a later session of this store, or is cleared as an interrupted
  // write when the store is next opened.
  if (sessionOpen_) {
    try {
      mirror_.Commit();
    } catch (const std::exception&) {
    }
  }
  mirror_.EndSession();
  backend_.Release();
  sessionOpen_ = false;
}

void PersistedStore::Open() {
  if (loaded_) return;
  backend_.OpenForListing();
  try {
    mirror_.Load();
  } catch (...) {
    backend_.Release();
    throw;
  }
  backend_.Release();
  loaded_ = true;
}

}  // namespace ferrymark::stores::vdir
