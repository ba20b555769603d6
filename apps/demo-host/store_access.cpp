#include "store_access.h"

#include <cstdlib>

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::demo {

std::filesystem::path DefaultStoreDir() {
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
    return std::filesystem::path(dataHome) / "ferrymark";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "ferrymark";
  }
  throw Error("no store folder: neither XDG_DATA_HOME nor HOME is set; pass --store DIR");
}

OpenedStore OpenStore(const std::filesystem::path& dir, ObjectFactory& factory,
                      const Locale& locale, const Clock& clock) {
  OpenedStore opened;
  opened.store = std::make_unique<stores::memory::Store>(clock, locale);
  outlook::RegisterHelperClasses(factory);
  opened.store->RegisterApplication(factory);
  opened.description = "in-memory store: nothing is kept after exit (the iCalendar store for " +
                       dir.string() + " is not available yet)";
  return opened;
}

}  // namespace ferrymark::demo
