/*
 * Puts the faulty wrappers in front of an in-memory store. Items going out are wrapped, and items
 * coming in are stripped to the engine's own. Faults and refusals are only left here; the wrappers
 * act on them later.
 */
#include "faulty_store.h"

#include "ferrymark/outlook/objects.h"
#include "ferrymark/outlook/wrappers.h"

namespace ferrymark::testing {
namespace {

// Tests hand over whatever the routines hold, and the routines hold the helper wrappers.
const outlook::OutlookItem& EngineItemOf(const outlook::OutlookItem& item) {
  // The outer layer comes off first: EngineItem does not know a helper wrapper and would return it
  // unchanged.
  return FaultyObjects::EngineItem(outlook::HeldItem(item));
}

template <typename Interface>
std::vector<std::shared_ptr<Interface>> ItemsOver(
    FaultyObjects& objects, const std::vector<std::shared_ptr<Interface>>& engineItems) {
  std::vector<std::shared_ptr<Interface>> items;
  items.reserve(engineItems.size());
  for (const auto& engineItem : engineItems) {
    // ItemOver asks no fault, so listing items uses none up.
    items.push_back(std::dynamic_pointer_cast<Interface>(objects.ItemOver(engineItem)));
  }
  return items;
}

}  // namespace

// Relies on the order of the members: objects_ is made after engine_ and before application_,
// which needs both.
FaultyStore::FaultyStore(const Clock& clock, const Locale& locale)
    : engine_(clock, locale), application_(objects_->ApplicationOver(engine_.Application())) {}

void FaultyStore::RegisterApplication(ObjectFactory& factory) {
  factory.Register(std::string(outlook::kApplicationClass),
                   [application = application_] { return application; });
}

void FaultyStore::RefuseAtCommit(std::vector<outlook::SavesRefused::Refusal> refusals) {
  // Replaces refusals still waiting; ClearFaults does not drop them.
  objects_->refusedAtCommit = std::move(refusals);
}

void FaultyStore::FailOn(std::string member, std::string description, int times, int skip) {
  // Counted per member, not per object: with one failure after one skip, saving two tasks fails
  // the second.
  objects_->faults.Add(std::move(member), std::move(description), times, skip);
}

void FaultyStore::ClearFaults() {
  objects_->faults.Clear();
}

std::vector<std::shared_ptr<outlook::TaskItem>> FaultyStore::TaskItems() const {
  return ItemsOver(*objects_, engine_.TaskItems());
}

std::vector<std::shared_ptr<outlook::AppointmentItem>> FaultyStore::Appointments() const {
  return ItemsOver(*objects_, engine_.Appointments());
}

void FaultyStore::Delete(const outlook::OutlookItem& item) {
  engine_.Delete(EngineItemOf(item));
}

std::uint64_t FaultyStore::SaveSequence(const outlook::OutlookItem& item) const {
  return engine_.SaveSequence(EngineItemOf(item));
}

}  // namespace ferrymark::testing
