#include "stores/caldav/server_store.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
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

const char* KindName(ItemKind kind) {
  return kind == ItemKind::Task ? "task" : "appointment";
}

// A new item's resource is named by what links it, so that two passes (two machines) making the
// item of one host task meet at the same name, where the second's If-None-Match fails; an item
// linked to no task is named by its UID.
std::string ResourceName(const memory::ItemData& item, const std::string& uid) {
  const auto id = ical::LinkedTaskId(item);
  if (!id || *id < 0) return uid;
  return std::string("ferrymark-") + KindName(item.kind) + "-" + std::to_string(*id);
}

// The store's name in the cache: its URL and the user it is reached as.
std::string StoreKey(const StoreSettings& settings) {
  const std::string user = settings.user.empty() ? UserOf(settings.location) : settings.user;
  return user + " " + ShownUrl(settings.location);
}

const char* OptionFor(std::string_view component) {
  return component == "VTODO" ? "--task-list" : "--calendar";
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
      engine_(items_.GetEngine()),
      storeCache_(DefaultCacheFolder(), StoreKey(settings_)) {
  engine_.SetObserver(this);
}

ServerStore::~ServerStore() {
  engine_.SetObserver(&ical::ClosedStoreObserver());
}

std::string ServerStore::Location() const {
  return ShownUrl(settings_.location);
}

std::vector<std::string> ServerStore::Notices() const {
  std::vector<std::string> all = notices_;
  all.insert(all.end(), duplicates_.begin(), duplicates_.end());
  return all;
}

CollectionOptions ServerStore::CollectionCaching() const {
  CollectionOptions options;
  options.cacheFolder = DefaultCacheFolder();
  options.cacheReadOnly = settings_.readOnly;
  return options;
}

void ServerStore::Lock() {
  const auto mode =
      settings_.readOnly ? ical::FileLock::Mode::Shared : ical::FileLock::Mode::Exclusive;
  if (!storeCache_.Lock(mode)) {
    throw Error("The store " + Location() +
                " is in use by another Ferrymark pass on this machine. Wait until that pass has "
                "ended, then try again.");
  }
}

std::optional<ChosenCollection> ServerStore::Choose(HttpClient& http, const Discovery& discovery,
                                                    const char* component,
                                                    const std::string& nameOrUrl,
                                                    const std::string& remembered) {
  if (nameOrUrl.empty() && !remembered.empty()) {
    const auto found = FindCollection(http, discovery, remembered);
    if (!found || !found->Takes(component)) {
      throw Error("The collection " + ShownUrl(EncodedUrl(remembered)) + " that this store's " +
                  KindOf(component) + " are kept in " +
                  (found ? "no longer takes them" : "is gone from the server") +
                  ". Ferrymark does not move them to another collection on its own: name the "
                  "collection to use with " +
                  OptionFor(component) + ", and later passes keep using it.");
    }
    return ChosenCollection{*found, false};
  }
  // A read-only pass makes no collection: where none fits, it has no items of that kind.
  if (settings_.readOnly && nameOrUrl.empty() && !HasCollectionFor(discovery, component)) {
    return std::nullopt;
  }
  // Of several that fit, a first pass takes the one whose items are linked already: the store
  // another machine (or a lost cache) used.
  const auto holdsLinkedItems = [&](const CalendarCollection& candidate) {
    const ItemKind kind =
        std::string_view(component) == "VTODO" ? ItemKind::Task : ItemKind::Appointment;
    Collection collection(http, candidate.url, CollectionCaching());
    for (const FetchedItem& fetched : collection.Load()) {
      try {
        const auto item = ical::ReadResource(fetched.text, kind, clock_.Now());
        if (item && ical::LinkedTaskId(item->data)) return true;
      } catch (const Error&) {
        // A resource that does not read links nothing; the pass itself reports it.
      }
    }
    return false;
  };
  return ChooseCollection(http, discovery, component, nameOrUrl, holdsLinkedItems);
}

void ServerStore::NoteIgnoredComponentSet(HttpClient& http, const Discovery& discovery,
                                          const std::optional<ChosenCollection>& tasks,
                                          const std::optional<ChosenCollection>& calendar) {
  if (!tasks || !tasks->made) return;
  const auto made = FindCollection(http, discovery, tasks->collection.url);
  if (!made || !made->Takes("VEVENT")) return;
  const bool shared = calendar && calendar->collection.url == tasks->collection.url;
  notices_.push_back(
      "The server did not keep the component set given when making " +
      ShownUrl(tasks->collection.url) + ": made for task items alone, it takes every kind" +
      (shared ? ", so the appointments are kept there too" : "") +
      ", and other clients may show it as a calendar." +
      (shared ? " Name another collection with --calendar to keep them apart." : ""));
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
  const CollectionOptions collectionOptions = CollectionCaching();
  const RememberedCollections remembered = storeCache_.ReadCollections();
  const auto tasks = Choose(*http, discovery, "VTODO", settings_.taskList, remembered.tasks);
  // A collection made for the tasks is one the calendar may find too: look again.
  const Discovery again = tasks && tasks->made ? Discover(*http, settings_.location) : discovery;
  const auto calendar = Choose(*http, again, "VEVENT", settings_.calendar, remembered.calendar);
  NoteIgnoredComponentSet(*http, again, tasks, calendar);
  for (const auto* chosen : {&tasks, &calendar}) {
    if (*chosen && (*chosen)->made) {
      notices_.push_back("Made the collection " + ShownUrl((*chosen)->collection.url) +
                         " on the server for the " +
                         (chosen == &tasks ? "task items." : "appointments."));
    }
  }
  // Later passes keep to these, whatever the server lists first by then.
  if (!settings_.readOnly) {
    storeCache_.WriteCollections(
        {tasks ? tasks->collection.url : "", calendar ? calendar->collection.url : ""});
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
  // Held to the session's end, from before the collections are chosen: two first passes must
  // not both make them.
  Lock();
  try {
    if (http_) http_->StartPass();
    Connect();
    Load();
  } catch (...) {
    storeCache_.Unlock();
    throw;
  }
  sessionOpen_ = true;
}

void ServerStore::CloseSession() {
  sessionOpen_ = false;
  storeCache_.Unlock();
}

void ServerStore::Open() {
  Lock();
  try {
    Connect();
    Load();
  } catch (...) {
    storeCache_.Unlock();
    throw;
  }
  storeCache_.Unlock();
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
  NoteDuplicates();
}

void ServerStore::NoteDuplicates() {
  duplicates_.clear();
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    std::map<std::int64_t, std::vector<std::string>> hrefsByTask;
    for (const auto& entry : engine_.Folder(kind)) {
      const auto resource = resources_.find(entry->id);
      const auto id = ical::LinkedTaskId(entry->data);
      if (resource != resources_.end() && id) hrefsByTask[*id].push_back(resource->second.href);
    }
    for (const auto& [id, hrefs] : hrefsByTask) {
      if (hrefs.size() < 2) continue;
      std::string names;
      for (const auto& href : hrefs) names += (names.empty() ? "" : ", ") + ShownUrl(href);
      duplicates_.push_back("The server holds " + std::to_string(hrefs.size()) + " " +
                            KindName(kind) + (kind == ItemKind::Task ? " items" : "s") +
                            " linked to host task " + std::to_string(id) + ": " + names +
                            ". A pass syncs only the first of them and leaves the others as they "
                            "are; remove the extra ones with a calendar program.");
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
  const std::string href = existing ? existing->href : collection.NewHref(ResourceName(saved, uid));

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
    if (!existing) {
      throw Error("Cannot save " + memory::Describe(saved) + " to " + ShownUrl(href) +
                  ": another client made an item there since this pass read the server, as "
                  "another pass making the same host task's item would. Ferrymark leaves that "
                  "item as it is; the next pass reads it.");
    }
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
