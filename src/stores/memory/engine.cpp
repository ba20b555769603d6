#include "stores/memory/engine.h"

#include <algorithm>

#include "ferrymark/platform/error.h"

namespace ferrymark::stores::memory {

std::string Describe(const ItemData& data) {
  std::string text = data.kind == ItemKind::Task ? "the task item" : "the appointment";
  if (!data.subject.empty()) text += " \"" + data.subject + "\"";
  return text;
}

std::shared_ptr<ItemEntry> Store::Engine::NewItem(ItemKind kind) {
  auto entry = std::make_shared<ItemEntry>();
  entry->id = ++lastId_;
  entry->data.kind = kind;
  entry->data.creationTime = clock.Now();
  entry->data.lastModificationTime = entry->data.creationTime;
  return entry;
}

std::shared_ptr<ItemEntry> Store::Engine::Load(ItemData data) {
  auto entry = std::make_shared<ItemEntry>();
  entry->id = ++lastId_;
  entry->data = std::move(data);
  entry->folderOrder = ++lastFolderOrder_;
  FolderOf(entry->data.kind).push_back(entry);
  return entry;
}

void Store::Engine::Save(const std::shared_ptr<ItemEntry>& entry) {
  if (entry->deleted) {
    throw Error("Cannot save " + Describe(entry->data) +
                ": it has been deleted from its folder. Create a new item instead.");
  }
  const DateTime now = clock.Now();
  if (observer_) {
    ItemData saved = entry->data;
    saved.lastModificationTime = now;
    observer_->ItemSaving(*entry, saved);
  }
  entry->data.lastModificationTime = now;
  entry->saveSequence = ++lastSave_;
  if (!entry->Saved()) {
    entry->folderOrder = ++lastFolderOrder_;
    FolderOf(entry->data.kind).push_back(entry);
  }
}

void Store::Engine::Delete(const std::shared_ptr<ItemEntry>& entry) {
  if (entry->deleted) throw Error("Cannot delete " + Describe(entry->data) + ": it is deleted");
  if (!entry->Saved()) {
    throw Error("Cannot delete " + Describe(entry->data) + ": it was never saved into a folder");
  }
  if (observer_) observer_->ItemDeleting(*entry);
  auto& folder = FolderOf(entry->data.kind);
  folder.erase(std::find(folder.begin(), folder.end(), entry));
  entry->deleted = true;
}

const std::vector<std::shared_ptr<ItemEntry>>& Store::Engine::Folder(ItemKind kind) const {
  return kind == ItemKind::Task ? tasks_ : appointments_;
}

std::vector<std::shared_ptr<ItemEntry>>& Store::Engine::FolderOf(ItemKind kind) {
  return kind == ItemKind::Task ? tasks_ : appointments_;
}

std::shared_ptr<ItemEntry> Store::Engine::NextInFolder(ItemKind kind,
                                                       std::uint64_t folderOrder) const {
  // Folders are kept in folderOrder, which only grows, so a position survives insertions and
  // deletions around it.
  const auto& folder = Folder(kind);
  const auto next = std::upper_bound(folder.begin(), folder.end(), folderOrder,
                                     [](std::uint64_t order, const std::shared_ptr<ItemEntry>& e) {
                                       return order < e->folderOrder;
                                     });
  return next == folder.end() ? nullptr : *next;
}

}  // namespace ferrymark::stores::memory
