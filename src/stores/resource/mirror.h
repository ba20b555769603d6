#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/store.h"
#include "stores/memory/engine.h"
#include "stores/resource/backend.h"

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
  // Makes the session's writes durable through the backend. A save the backend dropped, leaving
  // another program's version, is no longer counted.
  void Commit();

  const WriteCounts& Writes() const { return writes_; }
  // The resource that holds the engine's item, if any.
  const Place* PlaceOf(std::uint64_t id) const;

  void ItemSaving(const memory::ItemEntry& entry, const memory::ItemData& saved) override;
  void ItemDeleting(const memory::ItemEntry& entry) override;
  void ItemUnchanged(const memory::ItemEntry& entry) override;

 private:
  struct Resource {
    Place place;
    std::optional<std::string> tag;  // none while a new resource waits for the commit
    memory::ItemKind kind = memory::ItemKind::Task;
    std::uint64_t order = 0;
    bool orderWritten = false;
    // Set when the resource is all the store's own writing under this UID: a save writes it
    // anew, with no other program's lines to keep.
    std::optional<std::string> ownUid;
  };
  // A listed resource read into an engine entry, not yet in a folder.
  struct Found;

  std::vector<Mirrored> Records() const;
  std::optional<Found> Read(Listed& listed) const;
  void Write(const memory::ItemEntry& entry, const memory::ItemData& saved);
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
};

}  // namespace ferrymark::stores::resource
