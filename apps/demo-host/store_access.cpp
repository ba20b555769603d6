#include "store_access.h"

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::demo {

OpenedStore OpenStore(const std::filesystem::path& dir, ObjectFactory& factory,
                      const Locale& locale, const Clock& clock) {
  OpenedStore opened;
  opened.store = std::make_unique<stores::vdir::VdirStore>(dir, clock, locale,
                                                          stores::vdir::VdirStore::Options{});
  outlook::RegisterHelperClasses(factory);
  opened.store->RegisterApplication(factory);
  opened.description = "iCalendar store in " + dir.string();
  return opened;
}

}  // namespace ferrymark::demo
