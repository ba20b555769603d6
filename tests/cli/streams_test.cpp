#include <iconv.h>
#include <unistd.h>

#include "cli_fixture.h"
#include "text_lines.h"

// The host's standard streams: output that does not arrive, descriptors it starts without, and
// text from the store on the way to a terminal or a JSON reader.
namespace ferrymark::cli {
namespace {

using testing::Lines;

// Whether glibc's own decoder takes the text as UTF-8 from end to end.
bool IsUtf8(std::string text) {
  const iconv_t convert = ::iconv_open("UTF-8", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out(text.size() + 16, '\0');
  char* in = text.data();
  char* to = out.data();
  std::size_t inLeft = text.size(), outLeft = out.size();
  const bool whole = ::iconv(convert, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1);
  ::iconv_close(convert);
  return whole && inLeft == 0;
}

// UTF-8 without a control a terminal acts on: C0 but line feed and tab, DEL, or C1 (a raw C1
// byte is no UTF-8).
bool IsPlainText(const std::string& text) {
  if (!IsUtf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return false;
    }
  }
  return true;
}

TEST_F(CommandLine, OutputThatIsLostFailsTheCommandSayingSo) {
  ASSERT_EQ(Sync(testing::TaskString({Task(1)})).status, 0);
  const std::string tasks = testing::TaskString({Task(1), Task(2)});
  const std::vector<std::string> show{"show", "--store", store.string()};
  const std::vector<std::string> json{"show", "--store", store.string(), "--json"};
  const Streams full{{}, "/dev/full", dir / "stderr"};
  const Streams closed{{}, {}, dir / "stderr", -1, {STDOUT_FILENO}};
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    Streams streams;
    const char* says;
  } cases[] = {
      {"a pass to a full disk", SyncArgs(), tasks, full,
       "cannot write the result to standard output: No space left on device"},
      {"a pass without standard output", SyncArgs(), tasks, closed,
       "cannot write the result to standard output: Bad file descriptor"},
      {"a dry run to a full disk", SyncArgs({"--dry-run"}), tasks, full,
       "cannot write the result to standard output: No space left on device"},
      {"show to a full disk", show, "", full,
       "cannot write the listing to standard output: No space left on device"},
      {"show --json without standard output", json, "", closed,
       "cannot write the listing to standard output: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Ferrymark(c.args, c.input, c.streams);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST_F(CommandLine, WithStandardErrorClosedNothingLandsInTheStoresFiles) {
  const Outcome run = Ferrymark(SyncArgs(), testing::TaskString({Task(1), Task(2)}),
                                {{}, dir / "stdout", {}, -1, {STDERR_FILENO}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(testing::TasksOf(run.out.substr(0, run.out.size() - 1)).size(), 2u);
  EXPECT_EQ(ReadFile(store / ".ferrymark.lock"), "") << "event lines went into the lock file";
  ExpectValidStore();
}

TEST_F(CommandLine, TextFromTheStoreCannotControlTheTerminal) {
  ASSERT_EQ(Sync(testing::TaskString({Task(1)})).status, 0);
  const std::string controls =
      "\x1b]0;title\x07\xc2\x9b"
      "2J\x7f";
  const std::string shown = "\\x1B]0;title\\x07\\xC2\\x9B2J\\x7F";

  // Listed: in the table made visible, in JSON escaped, and JSON stays UTF-8 whatever the file
  // holds.
  const fs::path foreign = store / "tasks" / "foreign.ics";
  WriteFile(foreign, Lines({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Other//EN", "BEGIN:VTODO",
                            "UID:foreign"}) +
                         "SUMMARY:" + controls + " \xff\xfe \xe2\x82\xac\r\n" +
                         Lines({"END:VTODO", "END:VCALENDAR"}));
  const Outcome table = Ferrymark({"show", "--store", store.string()});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find(shown + " \\xFF\\xFE \xe2\x82\xac"), std::string::npos) << table.out;
  EXPECT_TRUE(IsPlainText(table.out)) << table.out;
  const Outcome json = Ferrymark({"show", "--store", store.string(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(IsPlainText(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"subject\": \"\\u001b]0;title\\u0007\\u009b2J\\u007f "
                          "\\ufffd\\ufffd \xe2\x82\xac\""),
            std::string::npos)
      << json.out;

  // A file that stops the store is named with its controls made visible, by every command.
  fs::remove(foreign);
  WriteFile(store / "tasks" / (controls + ".ics"), "not iCalendar");
  const std::vector<std::string> commands[] = {
      {"show", "--store", store.string()},
      {"show", "--store", store.string(), "--json"},
      SyncArgs({"--dry-run"}),
      SyncArgs(),
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1] + " " + args.back());
    const Outcome run = Ferrymark(args, testing::TaskString({Task(1)}));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(shown + ".ics"), std::string::npos) << run.err;
    EXPECT_TRUE(IsPlainText(run.err)) << run.err;
  }
}

}  // namespace
}  // namespace ferrymark::cli
