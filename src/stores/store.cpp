/*
 * Picks the item store that fits the settings and registers it with the object factory;
 * separately, it turns write counters into differences and a line of text. WireStore calls
 * MakeStore, which chooses by build and location: the running client on Windows, elsewhere CalDAV
 * when IsServerLocation says so and a vdir store otherwise.
 */
#include "ferrymark/stores/store.h"

#include <algorithm>
#include <cctype>

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"

#ifdef _WIN32
#include "ferrymark/stores/automation/store.h"
#else
#include "ferrymark/stores/caldav/store.h"
#include "ferrymark/stores/vdir/store.h"
#endif

namespace ferrymark::stores {

// With 5 created in `after` and 3 in `before` the result is 2. A counter added to WriteCounts has
// to be added here too, or it stays at its default.
WriteCounts operator-(const WriteCounts& after, const WriteCounts& before) {
  WriteCounts difference;
  difference.taskItemsCreated = after.taskItemsCreated - before.taskItemsCreated;
  difference.taskItemsUpdated = after.taskItemsUpdated - before.taskItemsUpdated;
  difference.appointmentsCreated = after.appointmentsCreated - before.appointmentsCreated;
  difference.appointmentsUpdated = after.appointmentsUpdated - before.appointmentsUpdated;
  difference.taskItemsUnchanged = after.taskItemsUnchanged - before.taskItemsUnchanged;
  difference.appointmentsUnchanged = after.appointmentsUnchanged - before.appointmentsUnchanged;
  return difference;
}

std::string WriteSummary(const WriteCounts& writes) {
  const auto kind = [](const char* name, int created, int updated, int unchanged) {
    return std::string(name) + ": " + std::to_string(created) + " created, " +
           std::to_string(updated) + " updated, " + std::to_string(unchanged) + " unchanged";
  };
  return kind("task items", writes.taskItemsCreated, writes.taskItemsUpdated,
              writes.taskItemsUnchanged) +
         "; " +
         kind("appointments", writes.appointmentsCreated, writes.appointmentsUpdated,
              writes.appointmentsUnchanged);
}

bool IsServerLocation(std::string_view location) {
  // Without "://" find gives npos and the whole location lands in scheme, so a folder named
  // "https" would match; the test for "://" in the return rules that out.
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
  // The lower-cased copy serves this comparison, while the message quotes the location as it was
  // given.
  if (!location.empty() && location != kClientLocation) {
    throw Error("No store can be opened at \"" + settings.location +
                "\": the Windows build syncs with the running Outlook only (--store outlook, "
                "the default); the folder and CalDAV stores are not part of it");
  }
  automation::AutomationStore::Options options;
  options.readOnly = settings.readOnly;
  return std::make_unique<automation::AutomationStore>(options, clock, locale);
#else
  // Whatever is not an http or https location goes to the folder store, an empty one or another
  // scheme included.
  if (IsServerLocation(settings.location)) {
    return std::make_unique<caldav::CaldavStore>(settings, clock, locale);
  }
  vdir::VdirStore::Options options;
  options.readOnly = settings.readOnly;
  return std::make_unique<vdir::VdirStore>(settings.location, clock, locale, options);
#endif
}

std::unique_ptr<ItemStore> WireStore(const StoreSettings& settings, ObjectFactory& factory,
                                     const Clock& clock, const Locale& locale) {
  // The store is made first, so if MakeStore throws, nothing has been registered with the factory
  // here.
  auto store = MakeStore(settings, clock, locale);
  outlook::RegisterHelperClasses(factory);
  store->RegisterApplication(factory);
  return store;
}

}  // namespace ferrymark::stores
