#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/stores/store.h"
#include "ferrymark/stores/vdir/store.h"

namespace ferrymark::demo {

// The store the host's controls sync with, and a line about it for the log.
struct OpenedStore {
  std::unique_ptr<stores::ItemStore> store;
  std::string description;
};

// The one place the host chooses its store and wires it into the factory that its controls
// create "Outlook.Application" through.
// The store is the iCalendar folder or the CalDAV server's URL `location`, opened (a folder
// created on first use) at each control's Logon, which also reads again what other programs
// changed since the last pass.
OpenedStore OpenStore(const std::string& location, ObjectFactory& factory, const Locale& locale,
                      const Clock& clock);

}  // namespace ferrymark::demo
