/*
 * Presents the engine's items through Outlook's object model: the application leads to the
 * namespace, the namespace to a folder, and the folder to a collection that walks the engine's
 * entries. These objects hold no items themselves; what they read or change is in the engine they
 * share, and a collection adds just its own position. The application and namespace refer to the
 * engine weakly and lock it for the length of a call, while folders and collections own a share
 * and so keep it alive.
 */
#include <strings.h>

#include <optional>
#include <string>

#include "ferrymark/platform/error.h"
#include "stores/memory/engine.h"

// The application, its namespace, the two default folders and their item collections.
namespace ferrymark::stores::memory {
namespace {

using EnginePtr = std::shared_ptr<Store::Engine>;

// The application and the namespace live as long as the engine that owns them; a caller may still
// hold one after the store is gone.
EnginePtr Lock(const std::weak_ptr<Store::Engine>& engine) {
  if (auto locked = engine.lock()) return locked;
  throw Error("The store behind this Outlook session has been closed");
}

class MemoryItems final : public outlook::ItemCollection {
 public:
  MemoryItems(EnginePtr engine, ItemKind kind) : engine_(std::move(engine)), kind_(kind) {}

  std::shared_ptr<outlook::OutlookItem> GetFirst() override {
    // Zero is also a new collection's position, so GetNext without a GetFirst starts at the front
    // too.
    position_ = 0;
    return Advance();
  }
  std::shared_ptr<outlook::OutlookItem> GetNext() override { return Advance(); }
  std::int32_t Count() const override {
    return static_cast<std::int32_t>(engine_->Folder(kind_).size());
  }
  bool SupportsIndexedLookup() const override { return engine_->indexedLookup; }
  std::shared_ptr<outlook::OutlookItem> FindFirstByWholeValue(std::string_view propertyName,
                                                              double key) override {
    const auto entry = engine_->FirstByWholeValue(kind_, propertyName, key);
    return entry ? engine_->ObjectFor(entry) : nullptr;
  }

 private:
  // The position is the folder order of the item last handed out, so the folder may change
  // under an enumeration without an item being skipped or repeated.
  std::shared_ptr<outlook::OutlookItem> Advance() {
    const auto entry = engine_->NextInFolder(kind_, position_);
    // The position stays at the last item when nothing follows, so a later GetNext looks on from
    // there and does not start over.
    if (!entry) return nullptr;
    position_ = entry->folderOrder;
    return engine_->ObjectFor(entry);
  }

  EnginePtr engine_;
  ItemKind kind_;
  std::uint64_t position_ = 0;
};

class MemoryFolder final : public outlook::Folder {
 public:
  MemoryFolder(EnginePtr engine, ItemKind kind) : engine_(std::move(engine)), kind_(kind) {}

  std::shared_ptr<outlook::ItemCollection> Items() override {
    // Each call makes a collection with its own position, so two enumerations of one folder do not
    // disturb each other.
    return std::make_shared<MemoryItems>(engine_, kind_);
  }

 private:
  EnginePtr engine_;
  ItemKind kind_;
};

class MemoryNamespace final : public outlook::Namespace {
 public:
  explicit MemoryNamespace(std::weak_ptr<Store::Engine> engine) : engine_(std::move(engine)) {}

  void Logon() override {
    const auto engine = Lock(engine_);
    // A flag, not a nesting depth: two Logons and one Logoff leave loggedOn false, with the counts
    // at 2 and 1.
    engine->loggedOn = true;
    ++engine->logonCount;
  }
  void Logoff() override {
    const auto engine = Lock(engine_);
    engine->loggedOn = false;
    ++engine->logoffCount;
  }
  std::shared_ptr<outlook::Folder> GetDefaultFolder(int folderType) override {
    const auto engine = Lock(engine_);
    switch (folderType) {
      case outlook::olFolderTasks:
        // The folder takes the locked pointer itself, so it goes on working after the store is
        // gone.
        return std::make_shared<MemoryFolder>(engine, ItemKind::Task);
      case outlook::olFolderCalendar:
        return std::make_shared<MemoryFolder>(engine, ItemKind::Appointment);
      default:
        throw Error("GetDefaultFolder: the store has no default folder " +
                    std::to_string(folderType) + "; it offers 13 (Tasks) and 9 (Calendar)");
    }
  }

 private:
  // Weak because the engine keeps this object in namespace_; a shared pointer back would be a
  // cycle that never frees either.
  std::weak_ptr<Store::Engine> engine_;
};

class MemoryApplication final : public outlook::Application {
 public:
  explicit MemoryApplication(std::weak_ptr<Store::Engine> engine) : engine_(std::move(engine)) {}

  std::shared_ptr<outlook::Namespace> GetNamespace(std::string_view type) override {
    const auto engine = Lock(engine_);
    // The copy supplies the terminating null that a string_view need not have. Case is ignored, so
    // "mapi" matches; another name gives null, not an error.
    if (strcasecmp(std::string(type).c_str(), "MAPI") != 0) return nullptr;
    return SessionOf(*engine);
  }
  std::shared_ptr<outlook::Namespace> Session() override {
    const auto engine = Lock(engine_);
    return SessionOf(*engine);
  }
  std::shared_ptr<outlook::OutlookItem> CreateItem(int itemType) override {
    const auto engine = Lock(engine_);
    return engine->ObjectFor(engine->NewItem(KindOf(itemType)));
  }

 private:
  static std::shared_ptr<outlook::Namespace> SessionOf(Store::Engine& engine) {
    // Both ways to the namespace pass through here, so namespaceMissing makes GetNamespace and
    // Session alike return null.
    return engine.namespaceMissing ? nullptr : engine.NamespaceObject();
  }
  static ItemKind KindOf(int itemType) {
    switch (itemType) {
      case outlook::olTaskItem:
        return ItemKind::Task;
      case outlook::olAppointmentItem:
        return ItemKind::Appointment;
      default:
        throw Error("CreateItem: item type " + std::to_string(itemType) +
                    " is not supported; use 3 (task) or 1 (appointment)");
    }
  }

  std::weak_ptr<Store::Engine> engine_;
};

}  // namespace

std::shared_ptr<outlook::Application> Store::Engine::ApplicationObject() {
  // Made at the first request and then kept, so callers share one object. weak_from_this needs an
  // engine owned by a shared_ptr; without one the pointer would be empty and Lock would throw.
  if (!application_) application_ = std::make_shared<MemoryApplication>(weak_from_this());
  return application_;
}

std::shared_ptr<outlook::Namespace> Store::Engine::NamespaceObject() {
  if (!namespace_) namespace_ = std::make_shared<MemoryNamespace>(weak_from_this());
  return namespace_;
}

}  // namespace ferrymark::stores::memory
