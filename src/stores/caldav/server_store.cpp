#include "stores/caldav/server_store.h"

#include <map>
#include <utility>

#include "ferrymark/platform/error.h"
#include "stores/caldav/url.h"
#include "stores/ical/resource.h"

namespace ferrymark::stores::caldav {
namespace {

using memory::ItemKind;

// The store's name in the cache: its URL and the user it is reached as.
std::string StoreKey(const StoreSettings& settings) {
  const std::string user = settings.user.empty() ? UserOf(settings.location) : settings.user;
  return user + " " + ShownUrl(settings.location);
}

}  // namespace

ServerStore::ServerStore(StoreSettings settings, const Clock& clock, const Locale& locale)
    : settings_(std::move(settings)),
      items_(clock, locale),
      engine_(items_.GetEngine()),
      storeCache_(DefaultCacheFolder(), StoreKey(settings_)),
      backend_(settings_, clock, storeCache_),
      mirror_(backend_, engine_, locale, ShownUrl(settings_.location), settings_.readOnly) {
  engine_.SetObserver(&mirror_);
}

ServerStore::~ServerStore() {
  engine_.SetObserver(&resource::ClosedStoreObserver());
}

std::string ServerStore::Location() const {
  return ShownUrl(settings_.location);
}

std::vector<std::string> ServerStore::Notices() const {
  std::vector<std::string> all = backend_.Notices();
  all.insert(all.end(), duplicates_.begin(), duplicates_.end());
  return all;
}

void ServerStore::Lock() {
  const auto mode =
      settings_.readOnly ? resource::FileLock::Mode::Shared : resource::FileLock::Mode::Exclusive;
  if (!storeCache_.Lock(mode)) {
    throw Error("The store " + Location() +
                " is in use by another Ferrymark pass on this machine. Wait until that pass has "
                "ended, then try again.");
  }
}

void ServerStore::OpenSession() {
  if (sessionOpen_) return;
  // Held to the session's end, from before the collections are chosen: two first passes must
  // not both make them.
  Lock();
  try {
    backend_.StartPass();
    Load();
  } catch (...) {
    storeCache_.Unlock();
    throw;
  }
  sessionOpen_ = true;
  mirror_.StartSession();
}

void ServerStore::CloseSession() {
  sessionOpen_ = false;
  mirror_.EndSession();
  storeCache_.Unlock();
}

void ServerStore::Open() {
  Lock();
  try {
    Load();
  } catch (...) {
    storeCache_.Unlock();
    throw;
  }
  storeCache_.Unlock();
}

void ServerStore::Load() {
  backend_.Connect();
  mirror_.Load();
  NoteDuplicates();
}

void ServerStore::NoteDuplicates() {
  duplicates_.clear();
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    std::map<std::int64_t, std::vector<std::string>> hrefsByTask;
    for (const auto& entry : engine_.Folder(kind)) {
      const resource::Place* place = mirror_.PlaceOf(entry->id);
      const auto id = ical::LinkedTaskId(entry->data);
      if (place != nullptr && id) hrefsByTask[*id].push_back(place->name);
    }
    for (const auto& [id, hrefs] : hrefsByTask) {
      if (hrefs.size() < 2) continue;
      std::string names;
      for (const auto& href : hrefs) names += (names.empty() ? "" : ", ") + ShownUrl(href);
      duplicates_.push_back("The server holds " + std::to_string(hrefs.size()) + " " +
                            (kind == ItemKind::Task ? "task items" : "appointments") +
                            " linked to host task " + std::to_string(id) + ": " + names +
                            ". A pass syncs only the first of them and leaves the others as they "
                            "are; remove the extra ones with a calendar program.");
    }
  }
}

}  // namespace ferrymark::stores::caldav
