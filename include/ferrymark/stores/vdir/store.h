#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/stores/memory/store.h"
#include "ferrymark/stores/store.h"

namespace ferrymark::stores::vdir {

// The store engine persisted as iCalendar: a folder holding the vdir collections tasks/ (one
// VTODO per .ics file) and calendar/ (one VEVENT per file), as khal, todoman and vdirsyncer
// keep them.
class VdirStore final : public ItemStore {
 public:
  struct Options {
    // Saves stay in memory and no file changes: a preview of what a pass would do.
    bool readOnly = false;
  };

  using WriteCounts = stores::WriteCounts;

  VdirStore(std::filesystem::path folder, const Clock& clock, const Locale& locale,
            Options options);
  ~VdirStore() override;
  VdirStore(const VdirStore&) = delete;
  VdirStore& operator=(const VdirStore&) = delete;

  // Makes creating "Outlook.Application" through the factory give this store's application.
  // Its Logon opens the store (creating it on first use), takes the store's lock and loads the
  // items; Logoff, or releasing the session without one, gives the lock back. A session's saves
  // reach their files together when it ends: all made durable at once, then each file replaced
  // atomically; a failure then is reported by Logoff. Saves write their item's file only while
  // a session holds the lock. A later Logon reads again the files that other programs changed,
  // added or removed since.
  //
  // No file that another program changed or removed since the store read it is replaced or
  // removed: a Save or Delete that sees it fails with a description naming the file; a change
  // made after the Save leaves the file as that program wrote it, and Logoff reports it once
  // the session's other writes are in place.
  void RegisterApplication(ObjectFactory& factory) override;

  // Runs `action` whenever a session's writes are durable and about to replace their files: the
  // moment at which another program's write to one of those files is hardest to see, where
  // tests make one happen.
  void BeforeFilesReplaced(std::function<void()> action);

  // Opens and loads the store without a session, for listing it. Fails with a description when
  // the folder is no store or a file does not parse.
  void Open() override;

  // The loaded items.
  memory::Store& Items() override;
  const WriteCounts& Writes() const override;
  // Why the last Logon could not open the store (in use, a file that does not parse, no
  // permission); empty when it could.
  const std::string& OpenFailure() const override;
  const std::filesystem::path& Folder() const;
  std::string Location() const override;
  std::vector<std::string> Notices() const override { return {}; }

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Where a user's store lives unless they say otherwise: $XDG_DATA_HOME/ferrymark when that is an
// absolute path, else ~/.local/share/ferrymark. Throws ferrymark::Error when neither holds.
std::filesystem::path DefaultStoreFolder();

}  // namespace ferrymark::stores::vdir
