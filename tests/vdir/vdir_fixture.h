#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/stores/vdir/store.h"
#include "stores/memory/item_data.h"
#include "temporary_folder.h"

namespace ferrymark::stores::vdir::testing {

namespace fs = std::filesystem;

using ferrymark::testing::TemporaryFolder;

// Sets the machine's time zone for the length of a test.
class TimeZoneForTest {
 public:
  explicit TimeZoneForTest(const char* zone);
  ~TimeZoneForTest();
  TimeZoneForTest(const TimeZoneForTest&) = delete;
  TimeZoneForTest& operator=(const TimeZoneForTest&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A session as the control opens one: the application from the factory, its namespace, Logon.
struct Session {
  explicit Session(VdirStore& store);
  std::shared_ptr<outlook::TaskItem> NewTask(const std::string& subject = {});
  std::shared_ptr<outlook::AppointmentItem> NewAppointment(const std::string& subject = {});
  // A session's saves reach their files when it ends: Logoff, then Logon for the next one.
  void Commit();

  ObjectFactory factory;
  std::shared_ptr<outlook::Application> application;
  std::shared_ptr<outlook::Namespace> mapi;
};

// Everything the engine keeps of an item, as text, so that a failed comparison names the field.
std::string Dump(const memory::ItemData& data);
// The data of a folder's items, in folder order.
std::vector<memory::ItemData> Loaded(VdirStore& store, memory::ItemKind kind);

std::string ReadFile(const fs::path& file);
void WriteFile(const fs::path& file, const std::string& text);
// The text with the first line that starts with `prefix` replaced by `line` (or the text
// unchanged when there is none); lines end in CR LF.
std::string ReplaceLine(const std::string& text, const std::string& prefix,
                        const std::string& line);

// A store folder in a temporary folder, in New York's time zone: its clock changes show up in
// every conversion to UTC.
class VdirTest : public ::testing::Test {
 protected:
  std::unique_ptr<VdirStore> NewStore(VdirStore::Options options = {});
  fs::path StoreFolder() const { return temporary.Path() / "store"; }
  fs::path TasksFolder() const { return StoreFolder() / "tasks"; }
  fs::path CalendarFolder() const { return StoreFolder() / "calendar"; }
  // The .ics files of a collection folder, by name.
  static std::vector<fs::path> IcsFiles(const fs::path& folder);
  // The one file of a collection folder; fails the test when there is not exactly one.
  static fs::path OnlyFile(const fs::path& folder);
  // Every file and folder under the store: its path with its contents (folders: "<folder>").
  std::map<std::string, std::string> Snapshot() const;

  TimeZoneForTest zone{"America/New_York"};
  TemporaryFolder temporary;
  FixedClock clock{DateTime::At(2008, 3, 5, 10, 15, 0)};
  Locale locale{"en_US"};
};

}  // namespace ferrymark::stores::vdir::testing
