/*
 * Makes the store that a folder or server URL names, wires it into the factory and returns it,
 * owned by the caller, with a line describing it.
 */
#include "store_access.h"

namespace ferrymark::demo {

OpenedStore OpenStore(const std::string& location, ObjectFactory& factory, const Locale& locale,
                      const Clock& clock) {
  OpenedStore opened;
  stores::StoreSettings settings;
  settings.location = location;
  opened.store = stores::WireStore(settings, factory, clock, locale);
  opened.description =
      (stores::IsServerLocation(location) ? "CalDAV store at " : "iCalendar store in ") +
      opened.store->Location();
  return opened;
}

}  // namespace ferrymark::demo
