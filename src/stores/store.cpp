#include "ferrymark/stores/store.h"

#include <algorithm>
#include <cctype>

#include "ferrymark/platform/error.h"

#ifdef _WIN32
#include "ferrymark/stores/automation/store.h"
#else
#include "ferrymark/stores/caldav/store.h"
#include "ferrymark/stores/vdir/store.h"
#endif

namespace ferrymark::stores {

bool IsServerLocation(std::string_view location) {
  std::string scheme(location.substr(0, location.find("://")));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return location.find("://") != std::string_view::npos && (scheme == "http" || scheme == "https");
}

std::unique_ptr<ItemStore> MakeStore(const StoreSettings& settings, const Clock& clock,
                                     const Locale& locale) {
#ifdef _WIN32
  // The folder and CalDAV stores have no Windows build: there the store is the running client.
  std::string location = settings.location;
  std::transform(location.begin(), location.end(), location.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!location.empty() && location != kClientLocation) {
    throw Error("No store can be opened at \"" + settings.location +
                "\": the Windows build syncs with the running Outlook only (--store outlook, "
                "the default); the folder and CalDAV stores are not part of it");
  }
  automation::AutomationStore::Options options;
  options.readOnly = settings.readOnly;
  return std::make_unique<automation::AutomationStore>(options, clock, locale);
#else
  if (IsServerLocation(settings.location)) {
    return std::make_unique<caldav::CaldavStore>(settings, clock, locale);
  }
  vdir::VdirStore::Options options;
  options.readOnly = settings.readOnly;
  return std::make_unique<vdir::VdirStore>(settings.location, clock, locale, options);
#endif
}

}  // namespace ferrymark::stores
