/*
 * Keeps a store's task items and appointments in one or two collections of a CalDAV server. Open
 * takes the store's lock and connects, with the collections remembered in the cache or, failing
 * that, by discovery; List then fills texts_, the text known for each href. Put only queues a PUT
 * in pending_, with pendingAt_ giving its index by href, and updates texts_ ahead of the server.
 * Commit sends the queue as one batch and puts back the texts of refused writes, while Delete goes
 * out at once.
 */
#include "stores/caldav/server_backend.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "ferrymark/platform/error.h"
#include "stores/caldav/url.h"
#include "stores/ical/resource.h"

namespace ferrymark::stores::caldav {
namespace {

using memory::ItemKind;

std::optional<std::string> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The store's name in the cache: its URL and the user it is reached as.
std::string StoreKey(const StoreSettings& settings) {
  const std::string user = settings.user.empty() ? UserOf(settings.location) : settings.user;
  return user + " " + ShownUrl(settings.location);
}

// How many of the listed resources carry the names the store gives its own of that kind.
std::size_t CountOwnNames(const Listing& listing, ItemKind kind) {
  const std::string_view start = ical::OwnNamePrefix(kind);
  return static_cast<std::size_t>(
      std::count_if(listing.items.begin(), listing.items.end(), [&](const ListedItem& item) {
        // Only the last path segment is compared. An href without a slash is compared whole, as
        // npos + 1 wraps to 0.
        return std::string_view(item.href).substr(item.href.rfind('/') + 1).starts_with(start);
      }));
}

}  // namespace

// The key is built from settings_ and not from the parameter, which has been moved from by then;
// settings_ therefore has to be initialised before storeCache_.
ServerBackend::ServerBackend(StoreSettings settings, const Clock& clock)
    : settings_(std::move(settings)),
      clock_(clock),
      storeCache_(DefaultCacheFolder(), StoreKey(settings_)) {}

ServerBackend::~ServerBackend() = default;

CollectionOptions ServerBackend::CollectionCaching() const {
  CollectionOptions options;
  options.cacheFolder = DefaultCacheFolder();
  options.cacheReadOnly = settings_.readOnly;
  return options;
}

// Picks the collection for one component. A remembered one counts only when the settings name
// none, and it is then used or the pass fails: falling back to another would split the store's
// items over two collections.
std::optional<ChosenCollection> ServerBackend::Choose(HttpClient& http, const Discovery& discovery,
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
  // Of several that fit, a first pass takes the one holding most of what the store wrote: the one
  // another machine (or a lost cache) used. A listing of names tells, without fetching the items.
  const auto countOwnResources = [&](const CalendarCollection& candidate) {
    const ItemKind kind =
        std::string_view(component) == "VTODO" ? ItemKind::Task : ItemKind::Appointment;
    Collection collection(http, candidate.url, CollectionOptions{});
    return CountOwnNames(collection.ListByPropfind(), kind);
  };
  return ChooseCollection(http, discovery, component, nameOrUrl, countOwnResources);
}

// Concerns only a task collection made in this discovery. It is looked up again because the answer
// shows what the server kept: if a collection made for VTODO alone takes VEVENT as well, the
// restriction was dropped.
void ServerBackend::NoteIgnoredComponentSet(HttpClient& http, const Discovery& discovery,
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

std::unique_ptr<HttpClient> ServerBackend::NewHttpClient() const {
  CredentialSources sources;
  sources.user = settings_.user;
  sources.passwordCommand = settings_.passwordCommand;
  sources.environment = FromEnvironment;
  HttpOptions options;
  options.credentials = GatherCredentials(sources, settings_.location);
  options.caFile = settings_.caFile;
  return std::make_unique<HttpClient>(settings_.location, std::move(options));
}

// Tells whether the remembered collections can be used without asking the server. Both URLs have
// to be known, and a name given now has to be the one given when they were stored: remembered
// under "Work", a setting of "Home" forces discovery, while an empty setting goes with either.
bool ServerBackend::NamesAsRemembered(const RememberedCollections& remembered) const {
  const auto same = [](const std::string& given, const std::string& url, const std::string& named) {
    return !url.empty() && (given.empty() || given == named);
  };
  return same(settings_.taskList, remembered.tasks, remembered.tasksNamed) &&
         same(settings_.calendar, remembered.calendar, remembered.calendarNamed);
}

// When both kinds have the same URL, one Collection in tasks_ serves both and calendar_ stays
// null; sharedCollection_ is what tells this from a store without a calendar. http_ has to be set,
// as the collections are built on it.
void ServerBackend::UseCollections(const std::string& tasksUrl, const std::string& calendarUrl) {
  const CollectionOptions options = CollectionCaching();
  tasks_.reset();
  calendar_.reset();
  sharedCollection_ = false;
  if (!tasksUrl.empty()) tasks_ = std::make_unique<Collection>(*http_, tasksUrl, options);
  if (!calendarUrl.empty() && calendarUrl != tasksUrl) {
    calendar_ = std::make_unique<Collection>(*http_, calendarUrl, options);
  } else if (!calendarUrl.empty()) {
    sharedCollection_ = true;
  }
}

void ServerBackend::DiscoverCollections() {
  HttpClient& http = *http_;
  Discovery discovery = Discover(http, settings_.location);
  const RememberedCollections remembered = storeCache_.ReadCollections();
  const auto tasks = Choose(http, discovery, "VTODO", settings_.taskList, remembered.tasks);
  // A collection made for the tasks is one the calendar may find too, with the components the
  // server kept for it.
  if (tasks && tasks->made) AddMadeCollection(http, discovery, tasks->collection.url);
  const auto calendar = Choose(http, discovery, "VEVENT", settings_.calendar, remembered.calendar);
  NoteIgnoredComponentSet(http, discovery, tasks, calendar);
  for (const auto* chosen : {&tasks, &calendar}) {
    if (*chosen && (*chosen)->made) {
      notices_.push_back("Made the collection " + ShownUrl((*chosen)->collection.url) +
                         " on the server for the " +
                         (chosen == &tasks ? "task items." : "appointments."));
    }
  }
  const std::string tasksUrl = tasks ? tasks->collection.url : "";
  const std::string calendarUrl = calendar ? calendar->collection.url : "";
  // Later passes keep to these, whatever the server lists first by then.
  if (!settings_.readOnly) {
    storeCache_.WriteCollections({tasksUrl, calendarUrl, settings_.taskList, settings_.calendar});
  }
  UseCollections(tasksUrl, calendarUrl);
  // Set last, so that a discovery that threw is not taken for done. Once it is true, List lets a
  // failed listing through without discovering again.
  discovered_ = true;
}

void ServerBackend::Connect() {
  if (http_) return;
  http_ = NewHttpClient();
  try {
    // The collections this store's passes use, taken as they are: a pass then sends nothing but
    // their listings, and looks for them again only when a listing fails.
    if (const RememberedCollections remembered = storeCache_.ReadCollections();
        NamesAsRemembered(remembered)) {
      UseCollections(remembered.tasks, remembered.calendar);
      return;
    }
    DiscoverCollections();
  } catch (...) {
    // http_ doubles as the sign of being connected, so it must not survive a failure: the next
    // Open would return early from here with no collections.
    http_.reset();
    throw;
  }
}

std::string ServerBackend::Location() const {
  return ShownUrl(settings_.location);
}

void ServerBackend::Open(Access access) {
  // Read-only passes share the lock and can run side by side; a writing pass needs it alone.
  const auto mode =
      settings_.readOnly ? resource::FileLock::Mode::Shared : resource::FileLock::Mode::Exclusive;
  if (!storeCache_.Lock(mode)) {
    throw Error("The store " + Location() +
                " is in use by another Ferrymark pass on this machine. Wait until that pass has "
                "ended, then try again.");
  }
  try {
    if (access == Access::Session && http_) http_->StartPass();
    Connect();
  } catch (...) {
    // The lock stays held when this call succeeds, so on failure it has to be given back here, or
    // it would be kept for a pass that did not begin.
    storeCache_.Unlock();
    throw;
  }
}

std::vector<std::string> ServerBackend::Notices(
    const std::vector<resource::Mirrored>& items) const {
  std::vector<std::string> all = notices_;
  // Grouping by kind lets a host task have one task item and one appointment without a notice; two
  // of one kind bring it.
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    std::map<std::int64_t, std::vector<std::string>> hrefsByTask;
    for (const resource::Mirrored& item : items) {
      const auto id = ical::LinkedTaskId(*item.item);
      if (item.item->kind == kind && id) hrefsByTask[*id].push_back(item.place->name);
    }
    for (const auto& [id, hrefs] : hrefsByTask) {
      if (hrefs.size() < 2) continue;
      std::string names;
      for (const auto& href : hrefs) names += (names.empty() ? "" : ", ") + ShownUrl(href);
      all.push_back("The server holds " + std::to_string(hrefs.size()) + " " +
                    (kind == ItemKind::Task ? "task items" : "appointments") +
                    " linked to host task " + std::to_string(id) + ": " + names +
                    ". A pass syncs only the first of them and leaves the others as they are; "
                    "remove the extra ones with a calendar program.");
    }
  }
  return all;
}

// In a shared collection both kinds lead to tasks_. The result is null where a read-only store has
// no collection for the kind.
Collection* ServerBackend::CollectionOf(ItemKind kind) const {
  if (kind == ItemKind::Task) return tasks_.get();
  return sharedCollection_ ? tasks_.get() : calendar_.get();
}

std::string ServerBackend::Shown(const resource::Place& place) const {
  return "the resource " + ShownUrl(place.name) + " on the server";
}

std::vector<resource::Listed> ServerBackend::List() {
  if (!discovered_) {
    try {
      // discovered_ is false when the URLs came from the cache, so a failure may only mean that
      // they are stale. The second attempt below is outside the try, and its error reaches the
      // caller.
      return ListCollections();
    } catch (const Error&) {
      // Gone, moved, or no longer this user's: the server tells what became of them, and the
      // pass goes on or stops as a first pass would.
      DiscoverCollections();
    }
  }
  return ListCollections();
}

std::vector<resource::Listed> ServerBackend::ListCollections() {
  std::vector<resource::Listed> listed;
  // Rebuilt from nothing: an href the listing no longer has must be missing here, as KnownText and
  // Put take its presence for the resource's.
  texts_.clear();
  const DateTime now = clock_.Now();
  std::vector<Collection*> collections;
  for (Collection* collection : {tasks_.get(), calendar_.get()}) {
    if (collection != nullptr) collections.push_back(collection);
  }
  std::vector<std::optional<Response>> firstAnswers = FirstListings(collections);
  for (std::size_t at = 0; at < collections.size(); ++at) {
    Collection* collection = collections[at];
    const ItemKind kind = collection == tasks_.get() ? ItemKind::Task : ItemKind::Appointment;
    // Items of a shared collection are listed with kind Task; the flag tells the caller that an
    // appointment may be among them.
    const bool both = collection == tasks_.get() && sharedCollection_;
    for (FetchedItem& fetched : collection->Load(std::move(firstAnswers[at]))) {
      resource::Listed resource;
      resource.place = {kind, fetched.href};
      resource.tag = fetched.etag;
      resource.mayHoldAppointment = both;
      resource.resourceTime = now;
      texts_[fetched.href] = fetched.text;
      resource.text = std::move(fetched.text);
      listed.push_back(std::move(resource));
    }
  }
  return listed;
}

std::vector<std::optional<Response>> ServerBackend::FirstListings(
    const std::vector<Collection*>& collections) {
  // Answers line up with the collections given, and nullopt leaves the asking to Load. RequestAll
  // numbers requests and not collections, so askedOf leads from one to the other.
  std::vector<std::optional<Response>> answers(collections.size());
  std::vector<Outgoing> requests;
  std::vector<std::size_t> askedOf;  // the collection of each request
  for (std::size_t at = 0; at < collections.size(); ++at) {
    if (auto request = collections[at]->FirstListingRequest()) {
      requests.push_back(std::move(*request));
      askedOf.push_back(at);
    }
  }
  // One listing goes out as Load sends it; several at once cost one round trip, not one each.
  if (requests.size() < 2) return answers;
  std::string failure;
  http_->RequestAll(
      requests,
      [&](std::size_t index, Response answer) { answers[askedOf[index]] = std::move(answer); },
      [&](std::size_t, const std::string& description) {
        if (failure.empty()) failure = description;
      });
  if (!failure.empty()) throw Error(failure);
  return answers;
}

std::optional<resource::Listed> ServerBackend::Read(const resource::Place& place) {
  Collection& collection = *CollectionOf(place.collection);
  std::optional<FetchedItem> now = collection.Get(place.name);
  if (!now) return std::nullopt;
  texts_[place.name] = now->text;
  resource::Listed listed;
  listed.place = place;
  listed.tag = std::move(now->etag);
  listed.mayHoldAppointment = place.collection == ItemKind::Task && sharedCollection_;
  listed.text = std::move(now->text);
  listed.resourceTime = clock_.Now();
  return listed;
}

const std::string& ServerBackend::KnownText(const resource::Place& place) const {
  const auto text = texts_.find(place.name);
  if (text == texts_.end()) {
    throw resource::Conflict("another client removed " + ShownUrl(place.name) + " on the server");
  }
  return text->second;
}

resource::Fetched ServerBackend::Fetch(const resource::Place& place, const std::string&) {
  // A change on the server since is refused by the PUT's If-Match.
  return {KnownText(place), clock_.Now()};
}

resource::Place ServerBackend::NewPlace(const memory::ItemData& item, std::string& uid) {
  // Only a read-only store may lack a collection, and it writes nothing.
  Collection& collection = *CollectionOf(item.kind);
  // In a shared collection an appointment's place is filed under Task, as ListCollections files
  // it, so that a new item and a listed one get the same kind of place.
  return {item.kind == ItemKind::Task || !sharedCollection_ ? item.kind : ItemKind::Task,
          collection.NewHref(ical::ResourceName(item, uid))};
}

// Queues a write and sends no PUT. ifMatch has three meanings: nullopt for a new resource, an
// empty string for one listed without a usable ETag, and otherwise the ETag the server must still
// hold. The value returned is the ETag the write builds on; the new one reaches the caller through
// Commit's outcome.
std::optional<std::string> ServerBackend::Put(const resource::Place& place, const std::string& text,
                                              const std::optional<std::string>& ifMatch,
                                              const resource::Mirrored&) {
  // A queued request keeps its precondition and its textBefore, which both speak of the server's
  // state and not of the first save.
  if (const auto queued = pendingAt_.find(place.name); queued != pendingAt_.end()) {
    // Saved again before the commit: one PUT sends the latest text.
    pending_[queued->second].request.body = text;
    texts_[place.name] = text;
    return ifMatch;
  }
  Collection& collection = *CollectionOf(place.collection);
  std::optional<std::string> match = ifMatch;
  // Listed without a usable ETag: learnt now, while the item is still as read.
  if (ifMatch && ifMatch->empty()) {
    try {
      match = collection.CurrentEtag(place.name, KnownText(place), "PUT");
    } catch (const ChangedOnServer&) {
      throw resource::Conflict("another client changed or removed " + ShownUrl(place.name) +
                               " on the server");
    }
  }
  const auto known = texts_.find(place.name);
  // A new resource's name that the listing holds: the server would refuse its If-None-Match.
  if (!ifMatch && known != texts_.end()) {
    throw resource::Conflict("another client made an item at " + ShownUrl(place.name) +
                             ", as another pass making the same host task's item would,");
  }
  // textBefore is taken before texts_ changes below, and is what DropPending and Commit go back
  // to; nullopt means that no text was known, so going back means erasing the entry.
  PendingPut put{place, collection.PutRequest(place.name, text, match), !ifMatch,
                 known != texts_.end() ? std::optional(known->second) : std::nullopt};
  pendingAt_[place.name] = pending_.size();
  pending_.push_back(std::move(put));
  texts_[place.name] = text;
  return match;
}

// Takes back a queued write, known text included. An href with nothing queued is no error, which
// lets Delete call this without asking first.
void ServerBackend::DropPending(const std::string& href) {
  const auto queued = pendingAt_.find(href);
  if (queued == pendingAt_.end()) return;
  PendingPut& put = pending_[queued->second];
  if (put.textBefore) {
    texts_[href] = std::move(*put.textBefore);
  } else {
    texts_.erase(href);
  }
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(queued->second));
  // Erasing shifts the entries behind it, so the index is rebuilt: with three queued and the
  // second dropped, the third goes from 2 to 1.
  pendingAt_.clear();
  for (std::size_t index = 0; index < pending_.size(); ++index) {
    pendingAt_[pending_[index].place.name] = index;
  }
}

void ServerBackend::Discard(const resource::Place& place) {
  DropPending(place.name);
}

// Sends the queued writes together, then reports them in the order queued. One refused write does
// not stop the others; the refusals are collected and thrown as one at the end, after outcome has
// been told of the writes that succeeded.
void ServerBackend::Commit(const resource::RecordsOfItems&,
                           const resource::CommitOutcome& outcome) {
  if (pending_.empty()) return;
  // The queue is emptied before anything is sent, so an exception from here on leaves nothing
  // queued to be sent twice.
  std::vector<PendingPut> puts = std::move(pending_);
  pending_.clear();
  pendingAt_.clear();
  std::vector<Outgoing> requests;
  requests.reserve(puts.size());
  for (PendingPut& put : puts) requests.push_back(std::move(put.request));
  // Each answer is taken as it comes, so that no more are held than are in flight.
  std::vector<std::optional<std::string>> etags(puts.size());
  std::vector<long> readBack(puts.size(), 0);  // the PUT's status, where the answer named no ETag
  std::vector<std::optional<resource::WritesRefused::Refusal>> refusals(puts.size());
  const auto refuse = [&](std::size_t index, std::string reason, bool conflict) {
    refusals[index] =
        resource::WritesRefused::Refusal{puts[index].place, std::move(reason), conflict};
  };
  // Turns an Error that a take throws into a refusal of that one write, so that it does not break
  // off the batch. ChangedOnServer becomes a conflict, with words that depend on whether the
  // resource was to be new; another Error is a plain refusal.
  const auto taking = [&](std::size_t index, const std::function<void()>& take) {
    try {
      take();
    } catch (const ChangedOnServer&) {
      const std::string& href = puts[index].place.name;
      refuse(index,
             puts[index].made
                 ? "another client made an item at " + ShownUrl(href) +
                       ", as another pass making the same host task's item would,"
                 : "another client changed or removed " + ShownUrl(href) + " on the server",
             true);
    } catch (const Error& error) {
      refuse(index, error.Description(), false);
    }
  };
  http_->RequestAll(
      requests,
      [&](std::size_t index, Response answer) {
        taking(index, [&] {
          const PendingPut& put = puts[index];
          etags[index] = CollectionOf(put.place.collection)
                             ->PutTaken(put.place.name, requests[index].body, answer);
          // The reading back waits until RequestAll has returned, so it is not done from within
          // the callback. The status doubles as the mark, 0 meaning that nothing is to be read.
          if (!etags[index]) readBack[index] = answer.status;
        });
      },
      [&](std::size_t index, const std::string& failure) { refuse(index, failure, false); });

  std::vector<resource::WritesRefused::Refusal> refused;
  for (std::size_t index = 0; index < puts.size(); ++index) {
    const PendingPut& put = puts[index];
    // This may still add a refusal, so it has to come before the refusals are looked at.
    if (readBack[index] != 0) {
      taking(index, [&] {
        etags[index] =
            CollectionOf(put.place.collection)->ReadBack(put.place.name, readBack[index]);
      });
    }
    if (!refusals[index]) {
      outcome(put.place, etags[index]);
      continue;
    }
    refused.push_back(std::move(*refusals[index]));
    // The server holds what it held before.
    if (put.textBefore) {
      texts_[put.place.name] = *put.textBefore;
    } else {
      texts_.erase(put.place.name);
    }
    outcome(put.place, std::nullopt);
  }
  if (!refused.empty()) throw resource::WritesRefused(std::move(refused));
}

void ServerBackend::Delete(const resource::Place& place, const std::string& tag) {
  // A save not sent yet is never sent: the resource is still at the tag.
  DropPending(place.name);
  // DropPending has put the earlier text back in texts_ by now, which matters for an empty tag:
  // CurrentEtag is handed the text the server was last seen to hold, not that of the dropped save.
  Collection& collection = *CollectionOf(place.collection);
  try {
    const std::string etag =
        tag.empty() ? collection.CurrentEtag(place.name, KnownText(place), "DELETE") : tag;
    collection.Delete(place.name, etag);
  } catch (const ChangedOnServer&) {
    throw resource::Conflict("another client changed " + ShownUrl(place.name) + " on the server");
  }
  texts_.erase(place.name);
}

}  // namespace ferrymark::stores::caldav
