#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/stores/memory/store.h"

// The stores a front end wires into a control: the engine kept in a folder of iCalendar files,
// or on a CalDAV server; on Windows, the groupware client itself. Neither is part of the Windows
// build.
namespace ferrymark::stores {

// What Saves did since a store was opened: items written, new or not, and saves of items that
// held no change, which wrote nothing.
struct WriteCounts {
  int taskItemsCreated = 0;
  int taskItemsUpdated = 0;
  int appointmentsCreated = 0;
  int appointmentsUpdated = 0;
  int taskItemsUnchanged = 0;
  int appointmentsUnchanged = 0;

  // One more save of a task item or an appointment that reached the store, new or not.
  void Count(bool taskItem, bool created) { ++CountOf(taskItem, created); }
  // One more save that found nothing to write.
  void CountUnchanged(bool taskItem) { ++(taskItem ? taskItemsUnchanged : appointmentsUnchanged); }
  // A counted save that the store dropped after all, leaving another program's version.
  void Withdraw(bool taskItem, bool created) { --CountOf(taskItem, created); }

 private:
  int& CountOf(bool taskItem, bool created) {
    return created ? (taskItem ? taskItemsCreated : appointmentsCreated)
                   : (taskItem ? taskItemsUpdated : appointmentsUpdated);
  }
};

// What the saves between two readings of a store's counts did.
WriteCounts operator-(const WriteCounts& after, const WriteCounts& before);

// "task items: 0 created, 2 updated, 38 unchanged; appointments: 0 created, 1 updated, 39
// unchanged", as the front ends report a pass.
std::string WriteSummary(const WriteCounts& writes);

class ItemStore {
 public:
  virtual ~ItemStore() = default;

  // Makes creating "Outlook.Application" through the factory give this store's application.
  // Its Logon opens the store and loads the items (a later Logon loads again what changed);
  // Logoff, or releasing the session without one, closes it, and reports what could not be
  // put in place.
  virtual void RegisterApplication(ObjectFactory& factory) = 0;
  // Opens and loads the store without a session, for listing it. Fails with a description.
  virtual void Open() = 0;
  // The loaded items.
  virtual memory::Store& Items() = 0;
  virtual const WriteCounts& Writes() const = 0;
  // Why the last Logon could not open the store; empty when it could.
  virtual const std::string& OpenFailure() const = 0;
  // Where the store is, as a person reads it: its folder, or its URL without credentials.
  virtual std::string Location() const = 0;
  // What opening the store did that its user should know (a collection made on the server).
  virtual std::vector<std::string> Notices() const = 0;
};

// How a front end chooses and reaches its store.
struct StoreSettings {
  std::string location;  // a folder, or an http:// or https:// URL; on Windows "outlook"
  // Saves stay in memory and nothing is written: a preview of what a pass would do.
  bool readOnly = false;

  // For a server: the user when the URL names none; a command whose first output line is the
  // password (else FERRYMARK_PASSWORD, else ~/.netrc; FERRYMARK_TOKEN for a bearer token);
  // a private certificate authority; the task list and calendar by name or URL.
  std::string user;
  std::string passwordCommand;
  std::string caFile;
  std::string taskList;
  std::string calendar;
};

// Whether the location names a server (http:// or https://) rather than a folder.
bool IsServerLocation(std::string_view location);

// The location that names the running groupware client, reached by automation: the Windows
// build's store, and its default.
inline constexpr std::string_view kClientLocation = "outlook";

// The store the settings name; nothing is opened yet. The Windows build opens the client only.
std::unique_ptr<ItemStore> MakeStore(const StoreSettings& settings, const Clock& clock,
                                     const Locale& locale);

// The one call that wires a store into the factory a control is created with: makes the store
// the settings name, registers the helper classes, and makes creating "Outlook.Application"
// give the store's application. The control's Logon opens the store. The store must outlive
// every control created through the factory; the clock and the locale must outlive the store.
std::unique_ptr<ItemStore> WireStore(const StoreSettings& settings, ObjectFactory& factory,
                                     const Clock& clock, const Locale& locale);

}  // namespace ferrymark::stores
