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
};

Mirror::Mirror(Backend& backend, memory::Store::Engine& engine, const Locale& locale,
               std::string store, bool readOnly)
    : backend_(backend),
      engine_(engine),
      locale_(locale),
      store_(std::move(store)),
      readOnly_(readOnly) {}

Mirror::~Mirror() = default;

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
  const StatusEntry* agreed = Agreed(listed.place);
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
  if (item->ownUid && backend_.NamedBy(found.place, *item->ownUid)) found.ownUid = item->ownUid;
  found.entry = memory::Store::Engine::LoadedEntry(std::move(item->data));
  found.modified = found.entry->data.lastModificationTime;
  // Changed by another program since the store last agreed with it, whatever its
  // LAST-MODIFIED says. A resource the status does not know is new to the store.
  if (agreed && agreed->tag != found.tag) {
    found.changedElsewhere = true;
    found.modifiedBefore = agreed->modified;
  }
  return found;
}

const StatusEntry* Mirror::Agreed(const Place& place) const {
  if (!done_.empty()) {
    if (const auto done = done_.find(KeyOf(place)); done != done_.end()) {
      return done->second ? &*done->second : nullptr;
    }
  }
  return status_.Find(place);
}

void Mirror::ReadStatus() {
  if (statusRead_) return;
  const std::optional<std::string> text = backend_.ReadStatus();
  status_ = text ? SyncStatus::Parse(*text) : SyncStatus();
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
  std::size_t agreed = 0;
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    for (const auto& item : engine_.Folder(kind)) {
      const auto resource = resources_.find(item->id);
      if (resource == resources_.end() || !resource->second.tag) continue;
      const std::string& tag = *resource->second.tag;
      const StatusEntry* entry = status_.Find(resource->second.place);
      if (entry) ++agreed;
      if (entry && entry->tag == tag) continue;
      (*listed_)[KeyOf(resource->second.place)] = EntryOf(tag, resource->second, item->data);
    }
  }
  if (agreed == status_.Size()) return;
  // Resources gone since the status was kept.
  std::unordered_set<std::string> present;
  for (const auto& [id, resource] : resources_) {
    if (resource.tag) present.insert(KeyOf(resource.place));
  }
  status_.ForEachKey([&](const std::string& key) {
    if (!present.contains(key)) (*listed_)[key] = std::nullopt;
  });
}

void Mirror::KeepAgreed(const Place& place) {
  if (listed_) listed_->erase(KeyOf(place));
}

void Mirror::NoteWritten(const Resource& resource, const std::string& tag,
                         const memory::ItemData& item) {
  done_[KeyOf(resource.place)] = EntryOf(tag, resource, item);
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
    if (const auto before = known.find(KeyOf(resource.place)); before != known.end()) {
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
        resource->second.ownUid = std::move(entry.ownUid);
        resource->second.modified = entry.modified;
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
    resources_.emplace(entry.entry->id,
                       Resource{std::move(entry.place), std::move(entry.tag), kind, place.order,
                                place.stated, std::move(entry.ownUid), entry.modified});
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
  std::unordered_map<std::string, std::uint64_t> byPlace;
  std::unordered_map<std::uint64_t, const memory::ItemData*> items;
  // New resources whose write was dropped: forgotten once the backend is done with the records,
  // which point into them.
  std::vector<std::uint64_t> dropped;
  const auto outcome = [&](const resource::Place& place, const std::optional<std::string>& tag) {
    if (byPlace.empty()) {
      for (const auto& [id, resource] : resources_) byPlace.emplace(KeyOf(resource.place), id);
    }
    const auto id = byPlace.find(KeyOf(place));
    if (id == byPlace.end()) return;
    Resource& resource = resources_.at(id->second);
    if (tag) {
      if (items.empty()) {
        for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
          for (const auto& item : engine_.Folder(kind)) items.emplace(item->id, &item->data);
        }
      }
      resource.tag = tag;
      if (const auto item = items.find(id->second); item != items.end()) {
        NoteWritten(resource, *tag, *item->second);
      }
      return;
    }
    // Dropped: the resource stays as another program left it, and the next load reads it.
    writes_.Withdraw(resource.kind == ItemKind::Task, !resource.tag.has_value());
    if (!resource.tag) dropped.push_back(id->second);
  };
  const auto forgetDropped = [&] {
    for (const std::uint64_t id : dropped) resources_.erase(id);
  };
  std::vector<WritesRefused::Refusal> refusals;
  const auto commit = [&] {
    try {
      backend_.Commit(Records(), outcome);
    } catch (const WritesRefused& refused) {
      refusals.insert(refusals.end(), refused.Refusals().begin(), refused.Refusals().end());
    } catch (...) {
      forgetDropped();
      throw;
    }
  };
  commit();
  // A new resource refused because another pass made it meanwhile is the same host task's item:
  // linked and written over, as a save that meets it does.
  if (!refusals.empty() && LinkTakenPlaces(refusals, dropped)) commit();
  if (!refusals.empty()) {
    std::vector<outlook::SavesRefused::Refusal> saves = SavesOf(refusals);
    forgetDropped();
    throw outlook::SavesRefused(std::move(saves));
  }
  forgetDropped();
  CommitStatus(passDone);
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

void Mirror::CommitStatus(bool passDone) {
  // Applied in place: a copy of a large store's status would double what it holds in memory.
  // Taken out first, so that a failure below leaves nothing to apply twice.
  auto done = std::exchange(done_, {});
  std::optional<std::unordered_map<std::string, std::optional<StatusEntry>>> listed;
  if (passDone) listed = std::exchange(listed_, std::nullopt);
  bool changed = false;
  if (listed) {
    for (auto& [key, entry] : *listed) changed |= status_.Apply(key, std::move(entry));
  }
  for (auto& [key, entry] : done) changed |= status_.Apply(key, std::move(entry));
  // A pass that changed nothing writes nothing, unless an earlier write of the status failed.
  if (!changed && !statusUnwritten_) return;
  listed.reset();
  done.clear();
  try {
    statusUnwritten_ = true;
    backend_.WriteStatus(status_.Text());
    statusUnwritten_ = false;
  } catch (const Error& error) {
    throw Error("Cannot keep what this pass agreed with the store " + store_ + ": " +
                error.Description() +
                ". Its changes are in place; until this is mended, the next pass may take "
                "its own writes for another program's.");
  }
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
  std::string uid = existing && existing->ownUid ? *existing->ownUid : ical::NewUuid();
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
    if (own) existing->ownUid = uid;
  } else {
    lastOrder_ = order;
    written = &resources_
                   .emplace(entry.id, Resource{place, std::move(tag), saved.kind, order, true, uid,
                                               saved.lastModificationTime})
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
  resources_.emplace(entry.id,
                     Resource{std::move(found->place), std::move(found->tag), saved.kind, order,
                              found->order.has_value(), std::move(found->ownUid), found->modified});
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
