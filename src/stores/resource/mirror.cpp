#include "stores/resource/mirror.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_set>
#include <utility>

#include "ferrymark/outlook/object_model.h"
#include "stores/ical/resource.h"

namespace ferrymark::stores::resource {
namespace {

using memory::ItemKind;

// Older than any time a host keeps for a task.
DateTime LongAgo() {
  return DateTime::At(1900, 1, 1);
}

std::string Capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// The mirror tells each refusal with its item (SavesOf); this text is for nobody else.
WritesRefused::WritesRefused(std::vector<Refusal> refusals)
    : Error("The store refused " + std::to_string(refusals.size()) + " writes of the commit."),
      refusals_(std::move(refusals)) {}

Error Unreadable(const std::string& shown, const std::string& reason) {
  return Error(Capitalized(shown) + " cannot be read: " + reason +
               ". Ferrymark leaves it untouched; repair it with the program that wrote it, or "
               "move it out of its collection, then try again.");
}

struct Mirror::Found {
  resource::Place place;
  std::string tag;
  std::shared_ptr<memory::ItemEntry> entry;
  std::optional<std::uint64_t> order;
  std::optional<std::string> ownUid;
  bool changedElsewhere = false;
  std::optional<DateTime> modifiedBefore;
  std::optional<std::uint64_t> known;  // the engine's item it held at the last load
  // Its item's modification time as read, and the host task it is linked to.
  DateTime modified;
  Agreement agreement = Agreement::Unknown;
};

Mirror::Mirror(Backend& backend, memory::Store::Engine& engine, const Locale& locale,
               std::string store, bool readOnly)
    : backend_(backend),
      engine_(engine),
      locale_(locale),
      store_(std::move(store)),
      readOnly_(readOnly) {}

Mirror::~Mirror() = default;

std::optional<std::string> Mirror::KeptUid(std::optional<std::string> uid, const Place& place) {
  if (uid && place.name.size() == uid->size() + 4 && place.name.starts_with(*uid) &&
      place.name.ends_with(".ics")) {
    uid.emplace();  // empty, without the memory the UID took
  }
  return uid;
}

std::string Mirror::UidOf(const Resource& resource) {
  if (!resource.ownUid->empty()) return *resource.ownUid;
  return resource.place.name.substr(0, resource.place.name.size() - 4);
}

const Place* Mirror::PlaceOf(std::uint64_t id) const {
  const auto known = resources_.find(id);
  return known == resources_.end() ? nullptr : &known->second.place;
}

std::optional<Mirror::Found> Mirror::Read(Listed& listed) const {
  std::optional<ical::ResourceItem> item = std::move(listed.item);
  if (!item) {
    try {
      item =
          ical::ReadResource(listed.text, listed.place.collection, listed.resourceTime, &locale_);
      // A task list that takes appointments too: a resource holds one item, a task item where
      // there is one.
      if (!item && listed.mayHoldAppointment) {
        item =
            ical::ReadResource(listed.text, ItemKind::Appointment, listed.resourceTime, &locale_);
      }
    } catch (const Error& error) {
      throw Unreadable(backend_.Shown(listed.place), error.Description());
    }
  }
  if (!item) return std::nullopt;
  const std::optional<AgreedEntry> agreed = Agreed(listed.place);
  if (!ical::LinkedTaskId(item->data)) {
    // Another program rewrote the item without the lines it does not know: its resource is
    // still the one the store wrote for that host task, by its name or by what the status
    // remembers of it.
    auto task = ical::LinkedTaskOfName(listed.place.name, item->data.kind);
    if (!task && agreed) task = agreed->linkedTask;
    if (task && !ical::Relink(item->data, *task,
                              agreed ? DecodedLinkProperties(agreed->linkProperties)
                                     : std::vector<memory::UserPropertyData>())) {
      // Nothing tells what the other linking properties were: the host's side wins this once,
      // and its writers put them back.
      item->data.lastModificationTime = LongAgo();
    }
  }
  Found found;
  found.place = std::move(listed.place);
  found.tag = std::move(listed.tag);
  found.order = item->order;
  if (item->ownUid && backend_.NamedBy(found.place, *item->ownUid)) {
    found.ownUid = std::move(item->ownUid);
  }
  found.entry = memory::Store::Engine::LoadedEntry(std::move(item->data));
  found.modified = found.entry->data.lastModificationTime;
  // Changed by another program since the store last agreed with it, whatever its
  // LAST-MODIFIED says. A resource the status does not know is new to the store.
  if (agreed && agreed->tag != found.tag) {
    found.changedElsewhere = true;
    found.modifiedBefore = agreed->modified;
  }
  // As the status alone holds it, where no work of the store's own stands in front of it.
  if (done_.empty()) {
    found.agreement = !agreed                   ? Agreement::None
                      : agreed->tag == found.tag ? Agreement::AtItsTag
                                                 : Agreement::AtAnotherTag;
  }
  return found;
}

std::optional<AgreedEntry> Mirror::Agreed(const Place& place) const {
  if (!done_.empty()) {
    if (const auto done = done_.find(KeyOf(place)); done != done_.end()) {
      if (!done->second) return std::nullopt;
      return AgreedEntry(*done->second);
    }
  }
  return status_.Find(place);
}

void Mirror::ReadStatus() {
  if (statusRead_) return;
  std::optional<SharedText> text = backend_.ReadStatus();
  status_ = text ? SyncStatus::Parse(std::move(*text)) : SyncStatus();
  statusRead_ = true;
}

StatusEntry Mirror::EntryOf(const std::string& tag, const Resource& resource,
                            const memory::ItemData& item) {
  return {tag, resource.modified, ical::LinkedTaskId(item),
          EncodedLinkProperties(ical::LinkProperties(item))};
}

void Mirror::NoteListed() {
  // Only the differences are kept: a pass over unchanged resources builds nothing.
  listed_.emplace();
  // Looked up in the status's order of keys, each lookup where the last ended.
  struct Held {
    StatusKey key;
    const Resource* resource;
    const memory::ItemData* item;
  };
  std::vector<Held> held;
  std::size_t agreed = 0;
  const auto differs = [&](const Resource& resource, const memory::ItemData& item) {
    (*listed_)[KeyOf(resource.place)] = EntryOf(*resource.tag, resource, item);
  };
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    for (const auto& item : engine_.Folder(kind)) {
      const auto known = resources_.find(item->id);
      if (known == resources_.end() || !known->second.tag) continue;
      Resource& resource = known->second;
      // Compared as this load read it; else (kept from an earlier load) looked up below.
      const Agreement agreement = std::exchange(resource.agreement, Agreement::Unknown);
      if (agreement == Agreement::Unknown) {
        held.push_back({StatusKeyOf(resource.place), &resource, &item->data});
        continue;
      }
      if (agreement != Agreement::None) ++agreed;
      if (agreement != Agreement::AtItsTag) differs(resource, item->data);
    }
  }
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.key < b.key; });
  for (const Held& one : held) {
    const std::optional<AgreedEntry> entry = status_.Find(one.key);
    if (entry) ++agreed;
    if (!entry || entry->tag != *one.resource->tag) differs(*one.resource, *one.item);
  }
  if (agreed == status_.Size()) return;
  // Resources gone since the status was kept.
  std::unordered_set<std::string> present;
  for (const auto& [id, resource] : resources_) {
    if (resource.tag) present.insert(KeyOf(resource.place));
  }
  status_.ForEachKey([&](std::string_view key) {
    std::string text(key);
    if (!present.contains(text)) (*listed_)[std::move(text)] = std::nullopt;
  });
}

void Mirror::KeepAgreed(const Place& place) {
  if (listed_) listed_->erase(KeyOf(place));
}

void Mirror::NoteWritten(const Resource& resource, const std::string& tag,
                         const memory::ItemData& item) {
  done_[KeyOf(resource.place)] = EntryOf(tag, resource, item);
}

void Mirror::NoteWritten(std::vector<Written>& written) {
  for (const Written& write : written) {
    const auto resource = resources_.find(write.id);
    if (resource != resources_.end() && resource->second.tag) {
      NoteWritten(resource->second, *resource->second.tag, *write.item);
    }
  }
  written.clear();
}

void Mirror::Load() {
  ReadStatus();
  std::vector<Listed> listed = backend_.List();
  std::unordered_map<std::string, std::uint64_t> known;  // by place
  known.reserve(resources_.size());
  for (const auto& [id, resource] : resources_) known.emplace(KeyOf(resource.place), id);

  std::unordered_set<std::uint64_t> kept;
  std::vector<Found> found;
  found.reserve(listed.size());
  for (Listed& resource : listed) {
    std::optional<std::uint64_t> id;
    if (const auto before = known.empty() ? known.end() : known.find(KeyOf(resource.place));
        before != known.end()) {
      id = before->second;
      if (resources_.at(*id).tag == resource.tag) {
        kept.insert(*id);
        continue;
      }
    }
    if (auto read = Read(resource)) {
      read->known = id;
      found.push_back(std::move(*read));
    }
  }
  listed.clear();

  std::vector<ical::LoadedItem> loaded;
  loaded.reserve(found.size() + kept.size());
  for (Found& entry : found) {
    loaded.push_back({&entry.entry->data, entry.changedElsewhere, entry.modifiedBefore});
  }
  // The items of an earlier load that nobody changed since count as unchanged beside them.
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    if (kept.empty()) break;
    for (const auto& item : engine_.Folder(kind)) {
      if (kept.contains(item->id)) loaded.push_back({&item->data, false, std::nullopt});
    }
  }
  ical::DateChangesElsewhere(loaded, engine_.clock.Now());

  // Items of an earlier load: kept where unchanged, read again in their place where changed,
  // forgotten where gone. A new resource still waiting for its commit is not listed yet.
  if (!resources_.empty()) {
    std::unordered_map<std::uint64_t, Found*> changed;
    for (Found& entry : found) {
      if (entry.known) changed.emplace(*entry.known, &entry);
    }
    for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
      const auto entries = engine_.Folder(kind);  // a copy: forgetting takes items out
      for (const auto& item : entries) {
        const auto resource = resources_.find(item->id);
        if (resource == resources_.end() || !resource->second.tag || kept.contains(item->id)) {
          continue;
        }
        const auto now = changed.find(item->id);
        if (now == changed.end()) {
          engine_.Forget(item);
          resources_.erase(resource);
          continue;
        }
        Found& entry = *now->second;
        engine_.Reload(item, std::move(entry.entry->data));
        resource->second.tag = std::move(entry.tag);
        resource->second.ownUid = KeptUid(std::move(entry.ownUid), resource->second.place);
        resource->second.modified = entry.modified;
        resource->second.agreement = entry.agreement;
        entry.entry.reset();
      }
    }
    std::erase_if(found, [](const Found& entry) { return !entry.entry; });
  }

  for (const Found& entry : found) {
    if (entry.order) lastOrder_ = std::max(lastOrder_, *entry.order);
  }
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) PlaceNew(kind, found);
  NoteListed();
}

void Mirror::PlaceNew(ItemKind kind, std::vector<Found>& found) {
  std::vector<Found*> ofKind;
  std::vector<std::optional<std::uint64_t>> orders;
  for (Found& entry : found) {
    if (!entry.entry || entry.entry->data.kind != kind) continue;
    ofKind.push_back(&entry);
    orders.push_back(entry.order);
  }
  if (ofKind.empty()) return;
  // Resources without a place (another program's) follow the placed ones, in the order listed.
  const std::vector<ical::FolderPlace> places = ical::FolderPlaces(orders, lastOrder_);
  std::vector<std::size_t> placeOf(ofKind.size());
  for (std::size_t place = 0; place < places.size(); ++place) {
    placeOf[places[place].index] = place;
  }
  // Appended in the order listed, which is that of the backend's caches and of the items' memory,
  // each told its place.
  std::vector<std::shared_ptr<memory::ItemEntry>> entries;
  entries.reserve(ofKind.size());
  for (Found* entry : ofKind) entries.push_back(entry->entry);
  engine_.AppendInPlaces(kind, entries, placeOf);
  resources_.reserve(resources_.size() + ofKind.size());
  for (std::size_t index = 0; index < ofKind.size(); ++index) {
    Found& entry = *ofKind[index];
    const ical::FolderPlace& place = places[placeOf[index]];
    std::optional<std::string> ownUid = KeptUid(std::move(entry.ownUid), entry.place);
    resources_.emplace(entry.entry->id,
                       Resource{std::move(entry.place), std::move(entry.tag), kind, place.order,
                                place.stated, std::move(ownUid), entry.modified, entry.agreement});
    entry.entry.reset();
  }
}

std::vector<Mirrored> Mirror::Records() const {
  std::vector<Mirrored> records;
  records.reserve(resources_.size());
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    for (const auto& entry : engine_.Folder(kind)) {
      const auto resource = resources_.find(entry->id);
      if (resource == resources_.end()) continue;
      const Resource& held = resource->second;
      records.push_back({&held.place, &entry->data,
                         held.orderWritten ? std::optional(held.order) : std::nullopt,
                         held.ownUid.has_value()});
    }
  }
  return records;
}

void Mirror::Commit(bool passDone) {
  if (readOnly_) return;
  // The writes in place, whose status CommitStatus takes from their resources and items: a
  // large commit's entries are never held beside the status text they go into.
  std::vector<Written> written;
  // New resources whose write was dropped: forgotten once the backend is done with the records,
  // which point into them.
  std::vector<std::uint64_t> dropped;
  std::vector<WritesRefused::Refusal> refusals;
  const auto forgetDropped = [&] {
    for (const std::uint64_t id : dropped) resources_.erase(id);
  };
  {
    // The resources by place and the items by id, each in order, made at the first outcome:
    // views of the resources and items, which the commit's outcomes leave where they are.
    std::vector<std::pair<StatusKey, std::uint64_t>> byPlace;
    std::vector<std::pair<std::uint64_t, const memory::ItemData*>> items;
    const auto outcome = [&](const resource::Place& place, const std::optional<std::string>& tag) {
      if (byPlace.empty()) {
        byPlace.reserve(resources_.size());
        for (const auto& [id, resource] : resources_) {
          byPlace.emplace_back(StatusKeyOf(resource.place), id);
        }
        std::sort(byPlace.begin(), byPlace.end());
      }
      const StatusKey key = StatusKeyOf(place);
      const auto id = std::lower_bound(byPlace.begin(), byPlace.end(), key,
                                       [](const auto& known, StatusKey key) { return known.first < key; });
      if (id == byPlace.end() || id->first != key) return;
      Resource& resource = resources_.at(id->second);
      if (tag) {
        if (items.empty()) {
          for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
            for (const auto& item : engine_.Folder(kind)) items.emplace_back(item->id, &item->data);
          }
          std::sort(items.begin(), items.end());
        }
        resource.tag = tag;
        const auto item = std::lower_bound(items.begin(), items.end(), id->second,
                                           [](const auto& known, std::uint64_t id) { return known.first < id; });
        if (item != items.end() && item->first == id->second) {
          written.push_back({id->second, item->second});
        }
        return;
      }
      // Dropped: the resource stays as another program left it, and the next load reads it.
      writes_.Withdraw(resource.kind == ItemKind::Task, !resource.tag.has_value());
      if (!resource.tag) dropped.push_back(id->second);
    };
    const auto commit = [&] {
      try {
        backend_.Commit([this] { return Records(); }, outcome);
      } catch (const WritesRefused& refused) {
        refusals.insert(refusals.end(), refused.Refusals().begin(), refused.Refusals().end());
      } catch (...) {
        NoteWritten(written);
        forgetDropped();
        throw;
      }
    };
    commit();
    // A new resource refused because another pass made it meanwhile is the same host task's
    // item: linked and written over, as a save that meets it does.
    if (!refusals.empty()) {
      NoteWritten(written);
      if (LinkTakenPlaces(refusals, dropped)) {
        // Linking changed the resources the views were made of.
        byPlace.clear();
        items.clear();
        commit();
      }
    }
    if (!refusals.empty()) {
      NoteWritten(written);
      std::vector<outlook::SavesRefused::Refusal> saves = SavesOf(refusals);
      forgetDropped();
      throw outlook::SavesRefused(std::move(saves));
    }
  }
  forgetDropped();
  CommitStatus(passDone, written);
}

bool Mirror::LinkTakenPlaces(std::vector<WritesRefused::Refusal>& refusals,
                             std::vector<std::uint64_t>& dropped) {
  std::unordered_map<std::uint64_t, std::shared_ptr<memory::ItemEntry>> entries;
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    for (const auto& item : engine_.Folder(kind)) entries.emplace(item->id, item);
  }
  bool linked = false;
  std::erase_if(refusals, [&](const WritesRefused::Refusal& refusal) {
    if (!refusal.conflict) return false;
    const auto id = std::find_if(dropped.begin(), dropped.end(), [&](std::uint64_t dropped) {
      const auto resource = resources_.find(dropped);
      return resource != resources_.end() && resource->second.place == refusal.place;
    });
    if (id == dropped.end() || !entries.contains(*id)) return false;
    const memory::ItemEntry& entry = *entries.at(*id);
    resources_.erase(*id);
    if (!LinkTakenPlace(entry, entry.data, refusal.place)) return false;
    dropped.erase(id);
    try {
      Write(entry, entry.data);
    } catch (const Error&) {
      return false;  // refused as the commit refused it
    }
    writes_.Count(entry.data.kind == ItemKind::Task, true);
    linked = true;
    return true;
  });
  return linked;
}

std::vector<outlook::SavesRefused::Refusal> Mirror::SavesOf(
    const std::vector<WritesRefused::Refusal>& refusals) {
  std::unordered_map<std::string, std::uint64_t> byPlace;
  for (const auto& [id, resource] : resources_) byPlace.emplace(KeyOf(resource.place), id);
  std::unordered_map<std::uint64_t, const memory::ItemData*> items;
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    for (const auto& item : engine_.Folder(kind)) items.emplace(item->id, &item->data);
  }
  std::vector<outlook::SavesRefused::Refusal> saves;
  for (const WritesRefused::Refusal& refusal : refusals) {
    // The host keeps its own data for the task, so what was listed of it is not agreed with.
    KeepAgreed(refusal.place);
    const auto id = byPlace.find(KeyOf(refusal.place));
    const auto item = id == byPlace.end() ? items.end() : items.find(id->second);
    if (item == items.end()) {
      saves.push_back(
          {std::nullopt, "Cannot save " + backend_.Shown(refusal.place) + ": " + refusal.reason});
      continue;
    }
    const std::string action = "save " + memory::Describe(*item->second);
    saves.push_back({ical::LinkedTaskId(*item->second),
                     refusal.conflict ? Refused(action, Conflict(refusal.reason)).Description()
                                      : "Cannot " + action + ": " + refusal.reason});
  }
  return saves;
}

void Mirror::CommitStatus(bool passDone, const std::vector<Written>& written) {
  // Taken out first, so that a failure below leaves nothing to apply twice.
  const auto done = std::exchange(done_, {});
  std::optional<std::unordered_map<std::string, std::optional<StatusEntry>>> listed;
  if (passDone) listed = std::exchange(listed_, std::nullopt);
  // Each key's latest change, in order of key: the commit's writes over what the session's own
  // work did before, over where the listing differs.
  std::vector<const std::optional<StatusEntry>*> entries;
  std::vector<SyncStatus::Change> changes;
  const std::size_t fromListing = listed ? listed->size() : 0;
  entries.reserve(fromListing + done.size());
  changes.reserve(fromListing + done.size() + written.size());
  const auto noteEntries = [&](const auto& byKey) {
    for (const auto& [key, entry] : byKey) {
      changes.push_back({StatusKeyOf(key), entries.size()});
      entries.push_back(&entry);
    }
  };
  if (listed) noteEntries(*listed);
  noteEntries(done);
  for (std::size_t index = 0; index < written.size(); ++index) {
    const auto resource = resources_.find(written[index].id);
    if (resource == resources_.end() || !resource->second.tag) continue;
    changes.push_back({StatusKeyOf(resource->second.place), entries.size() + index});
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& a, const auto& b) { return a.key < b.key; });
  // The last of each key's is the latest.
  changes.erase(changes.begin(),
                std::unique(changes.rbegin(), changes.rend(), [](const auto& a, const auto& b) {
                  return a.key == b.key;
                }).base());
  const auto entryOf = [&](const SyncStatus::Change& change) -> std::optional<StatusEntry> {
    if (change.source < entries.size()) return *entries[change.source];
    const Written& write = written[change.source - entries.size()];
    const Resource& resource = resources_.at(write.id);
    return EntryOf(*resource.tag, resource, *write.item);
  };
  if (changes.empty() && !statusUnwritten_) return;
  // The status as the last commit left it, read back where that commit let it go.
  ReadStatus();
  // A pass that changed nothing writes nothing, unless an earlier write of the status failed.
  const SyncStatus::Measure measure = status_.Measured(changes, entryOf);
  if (!measure.changed && !statusUnwritten_) return;
  try {
    backend_.WriteStatus({measure.size, [&](const StatusText::Sink& put) {
                            status_.Write(changes, entryOf, put);
                          }});
  } catch (const Error& error) {
    // Held until a later commit can write it.
    status_ = *status_.With(changes, entryOf, true);
    statusUnwritten_ = true;
    throw Error("Cannot keep what this pass agreed with the store " + store_ + ": " +
                error.Description() +
                ". Its changes are in place; until this is mended, the next pass may take "
                "its own writes for another program's.");
  }
  // Written straight from the changes: what the backend keeps is the status now, read back by
  // the next load that needs it rather than held beside the items meanwhile.
  status_ = SyncStatus();
  statusRead_ = false;
  statusUnwritten_ = false;
}

void Mirror::RequireSession(const std::string& action) const {
  if (!sessionOpen_) {
    throw Error("Cannot " + action + ": the store " + store_ +
                " is not open for writing; log on first");
  }
}

Error Mirror::Refused(const std::string& action, const Conflict& conflict) const {
  return Error("Cannot " + action + ": " + conflict.Description() +
               " since this pass read it. Ferrymark leaves it as it is there; the next pass "
               "reads it as it now is.");
}

void Mirror::ItemSaving(const memory::ItemEntry& entry, const memory::ItemData& saved) {
  const bool created = !entry.Saved();
  if (!readOnly_) {
    RequireSession("save " + memory::Describe(saved));
    try {
      Write(entry, saved);
    } catch (...) {
      if (const Place* place = PlaceOf(entry.id)) KeepAgreed(*place);
      throw;
    }
  }
  writes_.Count(saved.kind == ItemKind::Task, created);
}

void Mirror::ItemUnchanged(const memory::ItemEntry& entry) {
  writes_.CountUnchanged(entry.data.kind == ItemKind::Task);
}

void Mirror::Write(const memory::ItemEntry& entry, const memory::ItemData& saved) {
  const std::string action = "save " + memory::Describe(saved);
  const auto known = resources_.find(entry.id);
  Resource* existing = known != resources_.end() ? &known->second : nullptr;
  // A resource all the store's own is written anew, as a new one would be, under the UID its
  // name gives: it has nothing of another program's to keep, and a whole text costs less than
  // changing lines in place. Any other is changed where the save changed the item.
  const bool own = !existing || existing->ownUid;
  std::optional<Fetched> before;
  if (existing && !own && existing->tag) {
    try {
      before = backend_.Fetch(existing->place, *existing->tag);
    } catch (const Conflict& conflict) {
      throw Refused(action, conflict);
    }
  }
  // Another program's item without a UID gets one; its resource keeps its name.
  std::string uid = existing && existing->ownUid ? UidOf(*existing) : ical::NewUuid();
  const resource::Place place = existing ? existing->place : backend_.NewPlace(saved, uid);
  const std::uint64_t order = existing ? existing->order : lastOrder_ + 1;
  const bool stateOrder = own || !existing->orderWritten;

  std::string text;
  try {
    text = ical::SavedResource({before ? std::optional(std::move(before->text)) : std::nullopt,
                                before ? before->resourceTime : saved.lastModificationTime,
                                stateOrder ? std::optional(order) : std::nullopt, uid},
                               saved, locale_);
  } catch (const Error& error) {
    throw Error("Cannot " + action + " to " + backend_.Shown(place) +
                ": it would no longer read, since " + error.Description() +
                ". Ferrymark leaves it as it is; repair it with the program that wrote it, or "
                "move it out of its collection.");
  }
  std::optional<std::string> tag;
  try {
    tag = backend_.Put(place, text, existing ? existing->tag : std::nullopt,
                       {&place, &saved, order, own});
  } catch (const Conflict& conflict) {
    if (!existing && LinkTakenPlace(entry, saved, place)) return Write(entry, saved);
    throw Refused(action, conflict);
  }
  Resource* written = existing;
  if (existing) {
    existing->tag = std::move(tag);
    existing->orderWritten = true;
    if (own) existing->ownUid = KeptUid(uid, existing->place);
  } else {
    lastOrder_ = order;
    written = &resources_
                   .emplace(entry.id, Resource{place, std::move(tag), saved.kind, order, true,
                                               KeptUid(uid, place), saved.lastModificationTime})
                   .first->second;
  }
  written->modified = saved.lastModificationTime;
  if (!backend_.WritesAtCommit() && written->tag) NoteWritten(*written, *written->tag, saved);
}

bool Mirror::LinkTakenPlace(const memory::ItemEntry& entry, const memory::ItemData& saved,
                            const Place& place) {
  const auto task = ical::LinkedTaskId(saved);
  if (!task || ical::LinkedTaskOfName(place.name, saved.kind) != task) return false;
  std::optional<Listed> now = backend_.Read(place);
  if (!now) return false;
  // Read compares with the status, which a commit since the load may have let go.
  ReadStatus();
  std::optional<Found> found;
  try {
    found = Read(*now);
  } catch (const Error&) {
    return false;  // refused as it was: the next pass reports the resource that does not read
  }
  if (!found || found->entry->data.kind != saved.kind ||
      ical::LinkedTaskId(found->entry->data) != task) {
    return false;
  }
  const std::uint64_t order = found->order.value_or(lastOrder_ + 1);
  lastOrder_ = std::max(lastOrder_, order);
  std::optional<std::string> ownUid = KeptUid(std::move(found->ownUid), found->place);
  resources_.emplace(entry.id,
                     Resource{std::move(found->place), std::move(found->tag), saved.kind, order,
                              found->order.has_value(), std::move(ownUid), found->modified});
  return true;
}

void Mirror::ItemDeleting(const memory::ItemEntry& entry) {
  if (readOnly_) return;
  const std::string action = "delete " + memory::Describe(entry.data);
  RequireSession(action);
  const auto known = resources_.find(entry.id);
  if (known == resources_.end()) return;
  try {
    if (known->second.tag) {
      backend_.Delete(known->second.place, *known->second.tag);
      done_[KeyOf(known->second.place)] = std::nullopt;
    } else {
      backend_.Discard(known->second.place);
      done_.erase(KeyOf(known->second.place));
    }
  } catch (const Conflict& conflict) {
    KeepAgreed(known->second.place);
    throw Refused(action, conflict);
  }
  resources_.erase(known);
}

}  // namespace ferrymark::stores::resource
