#include "store_access.h"

#include <cstdlib>

#include "ferrymark/outlook/objects.h"

namespace ferrymark::demo {
namespace {

std::filesystem::path EnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

}  // namespace

std::filesystem::path DefaultStoreDir() {
  const std::filesystem::path dataHome = EnvironmentPath("XDG_DATA_HOME");
  if (!dataHome.empty()) return dataHome / "ferrymark";
  return EnvironmentPath("HOME") / ".local" / "share" / "ferrymark";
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
