#include "ferrymark/stores/store.h"

#include <algorithm>
#include <cctype>

#include "ferrymark/stores/caldav/store.h"
#include "ferrymark/stores/vdir/store.h"

namespace ferrymark::stores {

bool IsServerLocation(std::string_view location) {
  std::string scheme(location.substr(0, location.find("://")));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return location.find("://") != std::string_view::npos && (scheme == "http" || scheme == "https");
}

std::unique_ptr<ItemStore> MakeStore(const StoreSettings& settings, const Clock& clock,
                                     const Locale& locale) {
  if (IsServerLocation(settings.location)) {
    return std::make_unique<caldav::CaldavStore>(settings, clock, locale);
  }
  vdir::VdirStore::Options options;
  options.readOnly = settings.readOnly;
  return std::make_unique<vdir::VdirStore>(settings.location, clock, locale, options);
}

}  // namespace ferrymark::stores
