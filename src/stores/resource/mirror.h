#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/store.h"
#include "stores/memory/engine.h"
#include "stores/resource/backend.h"
#include "stores/resource/sync_status.h"

// The engine's items mirrored onto a backend's resources, the same for every backend: which
// resource holds which item, the items' places in their folders, loading, loading again what
// changed and forgetting what went, every save and delete as a conditional write, read-only
// mode and the write counts.
namespace ferrymark::stores::resource {

class Mirror final : public memory::EngineObserver {
 public:
  // `store` names the store in what a failure says: its folder, its URL.
  Mirror(Backend& backend, memory::Store::Engine& engine, const Locale& locale, std::string store,
         bool readOnly);
  ~Mirror() override;
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // Lists the backend's resources into the engine: everything on a first load; later, what
  // changed since (read again in its place), what is new (after the others), and what went
  // (forgotten). Every resource is read before the engine takes any: a store with one that does
  // not read opens not at all.
  void Load();
  // Saves and deletes write only between the two.
  void StartSession() { sessionOpen_ = true; }
  void EndSession() { sessionOpen_ = false; }
  // Makes the session's writes durable through the backend, then the sync status with them: what
  // the store's own writes left, and, once the pass is done (`passDone`), every resource as the
  // last load listed it. A pass that ends early leaves the status of what it listed as it was,
  // so that the next one compares against the same base. A save the backend dropped, leaving
  // another program's version, is no longer counted.
  void Commit(bool passDone);

  const WriteCounts& Writes() const { return writes_; }
  // Every resource's record, in folder order.
  std::vector<Mirrored> Records() const;
  // The resource that holds the engine's item, if any.
  const Place* PlaceOf(std::uint64_t id) const;

  void ItemSaving(const memory::ItemEntry& entry, const memory::ItemData& saved) override;
  void ItemDeleting(const memory::ItemEntry& entry) override;
  void ItemUnchanged(const memory::ItemEntry& entry) override;

 private:
  enum class Agreement : std::uint8_t { Unknown, AtItsTag, AtAnotherTag, None };
  struct Resource {
    Place place;
    std::optional<std::string> tag;  // none while a new resource waits for the commit
    memory::ItemKind kind = memory::ItemKind::Task;
    std::uint64_t order = 0;
    bool orderWritten = false;
    // Set when the resource is all the store's own writing under this UID: a save writes it
    // anew, with no other program's lines to keep. Empty where the UID is the resource's name
    // without ".ics", as the folder store names its files (UidOf).
    std::optional<std::string> ownUid;
    // Its item's modification time as last read or written (before a change elsewhere dated
    // it), for the sync status.
    DateTime modified;
    // How the status held it when the load that read it compared them, for NoteListed.
    Agreement agreement = Agreement::Unknown;
  };
  // A listed resource read into an engine entry, not yet in a folder.
  struct Found;

  // A resource's own UID as Resource::ownUid keeps it, and back.
  static std::optional<std::string> KeptUid(std::optional<std::string> uid, const Place& place);
  static std::string UidOf(const Resource& resource);

  // A write the commit put in place, whose status is taken once the commit is through.
  struct Written {
    std::uint64_t id;
    const memory::ItemData* item;
  };

  // The status as committed, with what the store's own work did since.
  std::optional<AgreedEntry> Agreed(const Place& place) const;
  void ReadStatus();
  // The resource with that item as the status takes it.
  static StatusEntry EntryOf(const std::string& tag, const Resource& resource,
                             const memory::ItemData& item);
  // Where the last load's listing differs from the status.
  void NoteListed();
  // What the store failed to finish with stays as last agreed: the next pass compares it with the
  // same base as this one did.
  void KeepAgreed(const Place& place);
  // Sets the resource's status once a write is in place at `tag`.
  void NoteWritten(const Resource& resource, const std::string& tag, const memory::ItemData& item);
  // Notes the commit's writes so far as done, for a commit that does not reach CommitStatus.
  void NoteWritten(std::vector<Written>& written);
  // Keeps the status the commit leaves, where it changed, with the commit's writes.
  void CommitStatus(bool passDone, const std::vector<Written>& written);
  // The saves of the refused writes' items, each naming its host task.
  std::vector<outlook::SavesRefused::Refusal> SavesOf(
      const std::vector<WritesRefused::Refusal>& refusals);
  // Links the new resources of refused creates that another pass made for the same host task, and
  // writes their items over them; takes those out of the refusals and of the dropped. Whether
  // any was linked.
  bool LinkTakenPlaces(std::vector<WritesRefused::Refusal>& refusals,
                       std::vector<std::uint64_t>& dropped);
  std::optional<Found> Read(Listed& listed) const;
  void Write(const memory::ItemEntry& entry, const memory::ItemData& saved);
  // A new item's resource refused because its name is taken, where another pass (another
  // computer) made the same host task's item since this one listed: that resource becomes the
  // item's, and the save goes on as a change of it. False when it is no such resource.
  bool LinkTakenPlace(const memory::ItemEntry& entry, const memory::ItemData& saved,
                      const Place& place);
  void RequireSession(const std::string& action) const;
  // Frames a backend's conflict as the failure of the action.
  Error Refused(const std::string& action, const Conflict& conflict) const;
  // Appends the new items of the kind to their folder, those that state a place by it first.
  void PlaceNew(memory::ItemKind kind, std::vector<Found>& found);

  Backend& backend_;
  memory::Store::Engine& engine_;
  const Locale& locale_;
  std::string store_;
  bool readOnly_;
  bool sessionOpen_ = false;
  WriteCounts writes_;
  std::unordered_map<std::uint64_t, Resource> resources_;  // by the engine's item id
  std::uint64_t lastOrder_ = 0;

  // As the last commit kept it, once read from the backend (statusRead_); a commit that wrote it
  // lets it go until it is needed again.
  SyncStatus status_;
  bool statusRead_ = false;
  // What the store's own writes and deletes did since, by KeyOf (nullopt: removed).
  std::unordered_map<std::string, std::optional<StatusEntry>> done_;
  // Where the last load's listing differs from the status (nullopt: gone), for the commit of a
  // pass that is done.
  std::optional<std::unordered_map<std::string, std::optional<StatusEntry>>> listed_;
  bool statusUnwritten_ = false;  // status_ holds more than the backend could keep of it
};

}  // namespace ferrymark::stores::resource
