/*
 * Helpers for tests of the vdir store: they set the time zone, run sessions, render item data as
 * text, and read, edit and list the files in a store folder. A test builds a store with NewStore,
 * opens a Session on it, saves items and calls Commit before it looks at the files. File text is
 * edited through ReadFile, ReplaceLine and WriteFile, and a new store on the same folder reads the
 * result. Loaded and Dump make the engine's state before and after comparable.
 */
#include "vdir_fixture.h"

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "ferrymark/outlook/objects.h"
#include "stores/memory/engine.h"

namespace ferrymark::stores::vdir::testing {

TimeZoneForTest::TimeZoneForTest(const char* zone) {
  // Copied before setenv, which may invalidate the pointer from getenv. An unset TZ leaves
  // previous_ empty, so the destructor unsets it again instead of setting it to "".
  if (const char* previous = std::getenv("TZ")) previous_ = previous;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

TimeZoneForTest::~TimeZoneForTest() {
  if (previous_) {
    ::setenv("TZ", previous_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

Session::Session(VdirStore& store) {
  store.RegisterApplication(factory);
  application = outlook::CreateApplication(factory);
  mapi = application->GetNamespace("MAPI");
  mapi->Logon();
}

void Session::Commit() {
  mapi->Logoff();
  mapi->Logon();
}

std::shared_ptr<outlook::TaskItem> Session::NewTask(const std::string& subject) {
  auto task =
      std::dynamic_pointer_cast<outlook::TaskItem>(application->CreateItem(outlook::olTaskItem));
  task->SetSubject(subject);
  return task;
}

std::shared_ptr<outlook::AppointmentItem> Session::NewAppointment(const std::string& subject) {
  auto appointment = std::dynamic_pointer_cast<outlook::AppointmentItem>(
      application->CreateItem(outlook::olAppointmentItem));
  appointment->SetSubject(subject);
  return appointment;
}

namespace {

// Control characters, quotes and backslashes become \x and two hex digits, so a carriage return
// shows as \x0d. The loop variable is unsigned so that bytes from 0x80 up pass unchanged; as
// negative chars they would test below 0x20.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string Time(DateTime value) {
  const CivilTime c = value.ToCivil();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

std::string ValueText(const Variant& value) {
  switch (value.GetKind()) {
    case Variant::Kind::Long:
      return "long " + std::to_string(value.ToInt32());
    case Variant::Kind::Boolean:
      return value.ToBool() ? "yes" : "no";
    case Variant::Kind::Date:
      return "date " + Time(value.ToDate(Locale("en_US")));
    default:
      return "kind " + std::to_string(static_cast<int>(value.GetKind()));
  }
}

}  // namespace

std::string Dump(const memory::ItemData& data) {
  std::ostringstream out;
  out << (data.kind == memory::ItemKind::Task ? "task" : "appointment") << "\n"
      << "subject " << Quoted(data.subject) << "\n"
      << "body " << Quoted(data.body) << "\n"
      << "importance " << data.importance << "\n"
      << "sensitivity " << data.sensitivity << "\n"
      << "recurrence " << (data.recurrenceType ? std::to_string(*data.recurrenceType) : "none")
      << "\n"
      << "created " << Time(data.creationTime) << "\n"
      << "modified " << Time(data.lastModificationTime) << "\n";
  // Properties are written in stored order, so the same set in another order gives a different
  // dump.
  for (const auto& property : data.userProperties) {
    out << "user property " << Quoted(property.name) << " type " << property.type << " "
        << ValueText(property.value) << "\n";
  }
  if (data.kind == memory::ItemKind::Task) {
    out << "percent " << data.percentComplete << "\n"
        << "start date " << Time(data.startDate) << "\n"
        << "due date " << Time(data.dueDate) << "\n"
        << "completed " << Time(data.dateCompleted) << "\n"
        << "status " << data.status << "\n";
  } else {
    out << "start " << Time(data.start) << "\n"
        << "all day " << data.allDayEvent << "\n";
  }
  return out.str();
}

// Returns copies, so a test can keep them and compare after the store has been replaced.
std::vector<memory::ItemData> Loaded(VdirStore& store, memory::ItemKind kind) {
  std::vector<memory::ItemData> items;
  for (const auto& entry : store.Items().GetEngine().Folder(kind)) items.push_back(entry->data);
  return items;
}

std::string ReadFile(const fs::path& file) {
  // Binary mode keeps CR LF as it stands in the file. A file that cannot be opened reads as an
  // empty string.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReplaceLine(const std::string& text, const std::string& prefix,
                        const std::string& line) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    // Matches only at a line's start, so "SUMMARY:" passes over "X-FERRYMARK-SUMMARY:".
    if (text.compare(start, prefix.size(), prefix) == 0) {
      // The old line ending stays, so `line` comes without one: in "A:1\r\nB:2\r\n" with prefix
      // "B:", start is 5 and stop 8, and the text from 8 on is the final CR LF.
      return text.substr(0, start) + line + text.substr(stop);
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return text;
}

std::unique_ptr<VdirStore> VdirTest::NewStore(VdirStore::Options options) {
  return std::make_unique<VdirStore>(StoreFolder(), clock, locale, options);
}

std::vector<fs::path> VdirTest::IcsFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".ics") files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes comparisons of the list repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

fs::path VdirTest::OnlyFile(const fs::path& folder) {
  const auto files = IcsFiles(folder);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; hence the
  // empty path when no file is there.
  EXPECT_EQ(files.size(), 1u) << "files in " << folder;
  return files.empty() ? fs::path() : files.front();
}

std::map<std::string, std::string> VdirTest::Snapshot() const {
  std::map<std::string, std::string> snapshot;
  if (!fs::exists(StoreFolder())) return snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(StoreFolder())) {
    // Folders get an entry too, so even an empty one that appears or vanishes changes the
    // snapshot.
    snapshot[entry.path().string()] =
        entry.is_directory() ? std::string("<folder>") : ReadFile(entry.path());
  }
  return snapshot;
}

}  // namespace ferrymark::stores::vdir::testing
