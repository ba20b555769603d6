#include "ferrymark/stores/store.h"

#include <algorithm>
#include <cctype>

#include "ferrymark/platform/error.h"

#ifndef _WIN32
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
  // The folder and CalDAV stores have no Windows build; the Windows stores are chosen here.
  (void)clock;
  (void)locale;
  throw Error("No store can be opened" +
              (settings.location.empty() ? std::string() : " at \"" + settings.location + "\"") +
              ": the folder and CalDAV stores are not part of the Windows build");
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
