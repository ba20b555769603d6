#include "stores/caldav/server_store.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "ferrymark/platform/error.h"
#include "stores/caldav/cache.h"
#include "stores/caldav/discovery.h"
#include "stores/caldav/url.h"
#include "stores/ical/resource.h"

namespace ferrymark::stores::caldav {
namespace {

using memory::ItemKind;

Error Unreadable(const std::string& href, const std::string& reason) {
  return Error("The resource " + ShownUrl(href) + " on the server cannot be read: " + reason +
               ". Ferrymark leaves it untouched; repair it with the program that wrote it, or "
               "move it out of the collection, then try again.");
}

std::optional<std::string> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A resource found in a collection, with the item it holds.
struct Found {
  FetchedItem fetched;
  ItemKind kind;
  ical::ResourceItem item;
};

// The modification time the item of a resource had when this store last saw it; none where it
// cannot be read any more.
std::optional<DateTime> ModifiedBefore(const std::string& text, ItemKind kind, DateTime now) {
  try {
    if (auto item = ical::ReadResource(text, kind, now)) return item->data.lastModificationTime;
  } catch (const Error&) {
  }
  return std::nullopt;
}

}  // namespace

ServerStore::ServerStore(StoreSettings settings, const Clock& clock, const Locale& locale)
    : settings_(std::move(settings)),
      clock_(clock),
      locale_(locale),
      items_(clock, locale),
      engine_(items_.GetEngine()) {
  engine_.SetObserver(this);
}

ServerStore::~ServerStore() {
  engine_.SetObserver(&ical::ClosedStoreObserver());
}

std::string ServerStore::Location() const {
  return ShownUrl(settings_.location);
}

void ServerStore::Connect() {
  if (http_) return;
  CredentialSources sources;
  sources.user = settings_.user;
  sources.passwordCommand = settings_.passwordCommand;
  sources.environment = FromEnvironment;
  HttpOptions options;
  options.credentials = GatherCredentials(sources, settings_.location);
  options.caFile = settings_.caFile;
  auto http = std::make_unique<HttpClient>(settings_.location, std::move(options));

  const Discovery discovery = Discover(*http, settings_.location);
  CollectionOptions collectionOptions;
  collectionOptions.cacheFolder = DefaultCacheFolder();
  // A read-only pass makes no collection: where none fits, it has no items of that kind.
  const auto choose = [&](const Discovery& found, const char* component,
                          const std::string& nameOrUrl) -> std::optional<ChosenCollection> {
    if (settings_.readOnly && nameOrUrl.empty() && !HasCollectionFor(found, component)) {
      return std::nullopt;
    }
    return ChooseCollection(*http, found, component, nameOrUrl);
  };
  const auto tasks = choose(discovery, "VTODO", settings_.taskList);
  // A collection made for the tasks is one the calendar may find too: look again.
  const Discovery again = tasks && tasks->made ? Discover(*http, settings_.location) : discovery;
  const auto calendar = choose(again, "VEVENT", settings_.calendar);
  for (const auto* chosen : {&tasks, &calendar}) {
    if (*chosen && (*chosen)->made) {
      notices_.push_back("Made the collection " + ShownUrl((*chosen)->collection.url) +
                         " on the server for the " +
                         (chosen == &tasks ? "task items." : "appointments."));
    }
  }
  if (tasks) {
    tasks_ = std::make_unique<Collection>(*http, tasks->collection.url, collectionOptions);
  }
  if (calendar && (!tasks || calendar->collection.url != tasks->collection.url)) {
    calendar_ = std::make_unique<Collection>(*http, calendar->collection.url, collectionOptions);
  } else if (calendar) {
    sharedCollection_ = true;
  }
  http_ = std::move(http);
}

Collection* ServerStore::CollectionOf(ItemKind kind) {
  if (kind == ItemKind::Task) return tasks_.get();
  return sharedCollection_ ? tasks_.get() : calendar_.get();
}

void ServerStore::OpenSession() {
  if (sessionOpen_) return;
  if (http_) http_->StartPass();
  Connect();
  Load();
  sessionOpen_ = true;
}

void ServerStore::Open() {
  Connect();
  Load();
}

void ServerStore::Load() {
  // Every resource is read before the engine takes any: a collection with a broken resource
  // opens not at all.
  std::vector<Found> found;
  std::set<std::string> listed;
  for (Collection* collection : {tasks_.get(), calendar_.get()}) {
    if (collection == nullptr) continue;
    const bool holdsTasks = collection == tasks_.get();
    const bool holdsAppointments = collection == CollectionOf(ItemKind::Appointment);
    for (FetchedItem& fetched : collection->Load()) {
      listed.insert(fetched.href);
      try {
        // A resource holds one item: a task item where tasks are kept, else an appointment.
        std::optional<ical::ResourceItem> item;
        ItemKind kind = ItemKind::Task;
        if (holdsTasks) item = ical::ReadResource(fetched.text, kind, clock_.Now());
        if (!item && holdsAppointments) {
          kind = ItemKind::Appointment;
          item = ical::ReadResource(fetched.text, kind, clock_.Now());
        }
        if (item) found.push_back({std::move(fetched), kind, std::move(*item)});
      } catch (const Error& error) {
        throw Unreadable(fetched.href, error.Description());
      }
    }
  }
  const DateTime seenAt = clock_.Now();
  std::vector<ical::LoadedItem> loaded;
  for (Found& entry : found) {
    const bool changed = entry.fetched.previousText.has_value();
    loaded.push_back({&entry.item.data, changed,
                      changed ? ModifiedBefore(*entry.fetched.previousText, entry.kind, seenAt)
                              : std::nullopt});
  }
  ical::DateChangesElsewhere(loaded, seenAt);

  // Items known from an earlier session: kept where unchanged, read again where changed,
  // forgotten where gone.
  std::map<std::string, std::uint64_t> known;  // href -> the engine's item id
  for (const auto& [id, resource] : resources_) known.emplace(resource.href, id);
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    const auto entries = engine_.Folder(kind);  // a copy: forgetting takes items out
    for (const auto& entry : entries) {
      const auto resource = resources_.find(entry->id);
      if (resource == resources_.end()) continue;
      if (!listed.contains(resource->second.href)) {
        engine_.Forget(entry);
        resources_.erase(resource);
      }
    }
  }

  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    std::vector<Found*> ofKind;
    std::vector<std::optional<std::uint64_t>> orders;
    for (Found& entry : found) {
      if (entry.kind != kind) continue;
      const auto before = known.find(entry.fetched.href);
      if (before != known.end() && resources_.contains(before->second)) {
        Resource& resource = resources_.at(before->second);
        if (resource.etag == entry.fetched.etag) continue;
        // Changed on the server: read as it now is, in its place.
        const auto items = engine_.Folder(kind);
        for (const auto& item : items) {
          if (item->id == before->second) engine_.Reload(item, std::move(entry.item.data));
        }
        resource.etag = entry.fetched.etag;
        resource.text = std::move(entry.fetched.text);
        continue;
      }
      ofKind.push_back(&entry);
      orders.push_back(entry.item.order);
    }
    // Resources without a place (another client's) follow the placed ones, by href.
    for (const ical::FolderPlace& place : ical::FolderPlaces(orders, lastOrder_)) {
      Found& entry = *ofKind[place.index];
      const auto loaded = engine_.Load(std::move(entry.item.data));
      resources_[loaded->id] =
          Resource{CollectionOf(kind), std::move(entry.fetched.href), std::move(entry.fetched.etag),
                   std::move(entry.fetched.text), place.order, place.stated};
    }
  }
}

void ServerStore::ItemSaving(const memory::ItemEntry& entry, const memory::ItemData& saved) {
  const bool created = !entry.Saved();
  if (!settings_.readOnly) {
    if (!sessionOpen_) {
      throw Error("Cannot save " + memory::Describe(saved) + ": the store " + Location() +
                  " is not open for writing; log on first");
    }
    Write(entry, saved);
  }
  writes_.Count(saved.kind == ItemKind::Task, created);
}

void ServerStore::ItemUnchanged(const memory::ItemEntry& entry) {
  writes_.CountUnchanged(entry.data.kind == ItemKind::Task);
}

void ServerStore::Write(const memory::ItemEntry& entry, const memory::ItemData& saved) {
  const auto known = resources_.find(entry.id);
  Resource* existing = known != resources_.end() ? &known->second : nullptr;
  // Only a read-only store may lack a collection, and it writes nothing.
  Collection& collection = existing ? *existing->collection : *CollectionOf(saved.kind);
  const std::string uid = ical::NewUuid();
  const std::uint64_t order = existing ? existing->order : lastOrder_ + 1;
  const bool stateOrder = !existing || !existing->orderWritten;
  const std::string href = existing ? existing->href : collection.NewHref(uid);

  std::string text;
  try {
    text = ical::SavedResource(
        {existing ? std::optional(existing->text) : std::nullopt, clock_.Now(),
         stateOrder ? std::optional(order) : std::nullopt, uid},
        saved, locale_);
  } catch (const Error& error) {
    throw Error("Cannot save " + memory::Describe(saved) + " to " + ShownUrl(href) +
                ": the resource would no longer read, since " + error.Description() +
                ". Ferrymark leaves it as it is on the server.");
  }
  std::string etag;
  try {
    std::optional<std::string> ifMatch;
    if (existing) {
      // Listed without a usable ETag: learnt now, while the item is still as read.
      ifMatch = existing->etag.empty() ? collection.CurrentEtag(href, existing->text, "PUT")
                                       : existing->etag;
    }
    etag = collection.Put(href, text, ifMatch);
  } catch (const ChangedOnServer&) {
    throw Error("Cannot save " + memory::Describe(saved) + " to " + ShownUrl(href) +
                ": another client changed or removed it on the server since this pass read it. "
                "Ferrymark leaves the server's version as it is; the next pass reads it.");
  }
  if (existing) {
    existing->etag = std::move(etag);
    existing->text = std::move(text);
    existing->orderWritten = true;
  } else {
    lastOrder_ = order;
    resources_[entry.id] = Resource{&collection, href, std::move(etag), std::move(text), order, true};
  }
}

void ServerStore::ItemDeleting(const memory::ItemEntry& entry) {
  if (settings_.readOnly) return;
  if (!sessionOpen_) {
    throw Error("Cannot delete " + memory::Describe(entry.data) + ": the store " + Location() +
                " is not open for writing; log on first");
  }
  const auto known = resources_.find(entry.id);
  if (known == resources_.end()) return;
  try {
    Resource& resource = known->second;
    const std::string etag = resource.etag.empty() ? resource.collection->CurrentEtag(
                                                         resource.href, resource.text, "DELETE")
                                                   : resource.etag;
    resource.collection->Delete(resource.href, etag);
  } catch (const ChangedOnServer&) {
    throw Error("Cannot delete " + memory::Describe(entry.data) + " at " +
                ShownUrl(known->second.href) +
                ": another client changed it on the server since this pass read it. Ferrymark "
                "leaves it as it is; the next pass reads it.");
  }
  resources_.erase(known);
}

}  // namespace ferrymark::stores::caldav
