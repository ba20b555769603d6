/*
 * Keeps properties in memory and logs reads and writes in call order, so a caller's use of the bag
 * can be examined.
 */
#include "ferrymark/control/container.h"

namespace ferrymark::control {

Variant MemoryPropertyBag::ReadProperty(std::string_view name, const Variant& defaultValue) {
  // Logged before the lookup, so names the bag lacks are recorded too.
  reads_.emplace_back(name);
  const auto found = values_.find(name);
  return found == values_.end() ? defaultValue : found->second;
}

void MemoryPropertyBag::WriteProperty(std::string_view name, const Variant& value,
                                      const Variant& defaultValue) {
  writes_.push_back({std::string(name), value, defaultValue});
  values_[std::string(name)] = value;
}

}  // namespace ferrymark::control
