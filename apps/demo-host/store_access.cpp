#include "store_access.h"

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::demo {

OpenedStore OpenStore(const std::string& location, ObjectFactory& factory, const Locale& locale,
                      const Clock& clock) {
  OpenedStore opened;
  stores::StoreSettings settings;
  settings.location = location;
  opened.store = stores::MakeStore(settings, clock, locale);
  outlook::RegisterHelperClasses(factory);
  opened.store->RegisterApplication(factory);
  opened.description = (stores::IsServerLocation(location) ? "CalDAV store at "
                                                           : "iCalendar store in ") +
                       opened.store->Location();
  return opened;
}

}  // namespace ferrymark::demo
