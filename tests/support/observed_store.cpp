/*
 * Reads the engine's session flags and counters, and an item's save counter, straight from the
 * in-memory store for tests.
 */
#include "observed_store.h"

#include "ferrymark/outlook/wrappers.h"
#include "stores/memory/engine.h"
#include "stores/memory/items.h"

namespace ferrymark::testing {

ObservedStore::ObservedStore(const Clock& clock, const Locale& locale) : Store(clock, locale) {}

void ObservedStore::SetNamespaceMissing(bool missing) {
  engine_.namespaceMissing = missing;
}

bool ObservedStore::LoggedOn() const {
  return engine_.loggedOn;
}

int ObservedStore::LogonCount() const {
  return engine_.logonCount;
}

int ObservedStore::LogoffCount() const {
  return engine_.logoffCount;
}

std::uint64_t ObservedStore::SaveSequence(const outlook::OutlookItem& item) const {
  // The helper wrapper comes off first. The item must belong to this store's engine, as its entry
  // is read without a test.
  return stores::memory::EntryOf(engine_, outlook::HeldItem(item))->saveSequence;
}

}  // namespace ferrymark::testing
