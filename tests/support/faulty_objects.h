#pragma once

#include <memory>
#include <unordered_map>

#include "fault_table.h"
#include "ferrymark/outlook/object_model.h"

namespace ferrymark::testing {

// Object-model objects that ask the fault table before every member call and then forward it
// to the engine's object they stand over. Shared by every faulty object of one store: the
// faults, and one wrapper per engine item, so that an item found twice is the same object, as
// the engine's own items are.
class FaultyObjects : public std::enable_shared_from_this<FaultyObjects> {
 public:
  FaultTable faults;
  // Saves the next CommitSaves refuses, once the engine has committed: as a store that sends its
  // writes at the commit refuses them one by one.
  std::vector<outlook::SavesRefused::Refusal> refusedAtCommit;

  // The faulty application over the engine's.
  std::shared_ptr<outlook::Application> ApplicationOver(
      std::shared_ptr<outlook::Application> engineApplication);
  // The wrapper over the engine's item, the same one while anyone holds it; nullptr for nullptr.
  std::shared_ptr<outlook::OutlookItem> ItemOver(std::shared_ptr<outlook::OutlookItem> engineItem);
  // The engine's item under a faulty one; any other item as it is.
  static const outlook::OutlookItem& EngineItem(const outlook::OutlookItem& item);

 private:
  // By the engine's object, which the wrapper keeps alive: the key cannot be reused while the
  // wrapper lives.
  std::unordered_map<const outlook::OutlookItem*, std::weak_ptr<outlook::OutlookItem>> items_;
};

}  // namespace ferrymark::testing
