#pragma once

#include <cstdint>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"

namespace ferrymark::testing {

// The in-memory store with the engine's bookkeeping that only tests read, and the session
// fault only tests make. For the tests only; not installed.
class ObservedStore : public stores::memory::Store {
 public:
  ObservedStore(const Clock& clock, const Locale& locale);

  // When set, GetNamespace gives nothing.
  void SetNamespaceMissing(bool missing);

  // Session bookkeeping.
  bool LoggedOn() const;
  int LogonCount() const;
  int LogoffCount() const;

  // A store-wide counter taken at the item's last Save; 0 when it was never saved.
  std::uint64_t SaveSequence(const outlook::OutlookItem& item) const;

 private:
  // GetEngine() gives the engine to a mutable store only; the bookkeeping is read from const
  // members too.
  Engine& engine_ = GetEngine();
};

}  // namespace ferrymark::testing
