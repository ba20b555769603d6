#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/stores/memory/store.h"

namespace ferrymark::demo {

// The store the host's controls sync with, and a line about it for the log.
struct OpenedStore {
  std::unique_ptr<stores::memory::Store> store;
  std::string description;
};

// $XDG_DATA_HOME/ferrymark, else ~/.local/share/ferrymark, as the command-line host has it.
std::filesystem::path DefaultStoreDir();

// The one place the host chooses its store: registers it, and the helper classes, with the
// factory that its controls create "Outlook.Application" through.
// For now this is the in-memory store, which keeps nothing after the host exits: the persistent
// iCalendar store is not built yet, and `dir` is only reported.
OpenedStore OpenStore(const std::filesystem::path& dir, ObjectFactory& factory,
                      const Locale& locale, const Clock& clock);

}  // namespace ferrymark::demo
