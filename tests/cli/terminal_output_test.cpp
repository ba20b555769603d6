#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ferrymark/platform/controls.h"
#include "terminal.h"

// The progress line and the messages of the command-line host on one terminal: a message never
// starts in the middle of the line, and the line comes back under it while it is shown.
namespace ferrymark::cli {
namespace {

// What a terminal shows of the bytes: a carriage return moves to the start of the line, a line
// feed to the start of the next, any other byte overwrites the one under the cursor. Blanks at
// the end of a line are not seen.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (const char byte : bytes) {
    if (byte == '\r') {
      column = 0;
    } else if (byte == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = byte;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

std::string ProgressLine(int percent) {
  const std::size_t filled = static_cast<std::size_t>(percent * 40 / 100);
  char figure[8];
  std::snprintf(figure, sizeof figure, "%3d%%", percent);
  return "[" + std::string(filled, '#') + std::string(40 - filled, ' ') + "] " + figure;
}

// The host's terminal pieces over one stream held in memory.
struct TerminalPieces {
  explicit TerminalPieces(bool isTerminal) : out(stream, isTerminal) {}
  ~TerminalPieces() {
    std::fclose(stream);
    std::free(buffer);
  }
  TerminalPieces(const TerminalPieces&) = delete;
  TerminalPieces& operator=(const TerminalPieces&) = delete;

  void Progress(int percent, bool visible = true) {
    bar.SetVisible(visible);
    bar.SetValue(static_cast<float>(percent));
    view.ProgressChanged(bar);
  }
  std::string Written() {
    std::fflush(stream);
    return std::string(buffer, size);
  }

  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  TerminalOutput out;
  TerminalContainer container{out};
  TerminalBoxes boxes{OnError::Continue, out};
  TerminalProgressView view{out};
  ProgressBar bar{Placement{0, 0, 100, 10}, false, 0.0f, 100.0f, "progress"};
};

struct Case {
  const char* name;
  std::function<void(TerminalPieces&)> run;
  std::vector<std::string> screen;
};

TEST(TerminalOutput, OnATerminalEveryMessageStartsOnAClearedLineAndTheBarComesBackUnderIt) {
  const Case cases[] = {
      {"an event while the bar shows",
       [](TerminalPieces& t) {
         t.Progress(50);
         t.container.StartSync();
       },
       {"event: StartSync", ProgressLine(50)}},
      {"a prompt and its answer, each line on its own",
       [](TerminalPieces& t) {
         t.Progress(50);
         t.boxes.AskYesNo("Sync failed\r\nGo on?");
       },
       {"Sync failed", "Go on?", "(--on-error continue: going on)", ProgressLine(50)}},
      {"an OK box, then the bar moves on",
       [](TerminalPieces& t) {
         t.Progress(30);
         t.boxes.ShowOk("Sync Complete");
         t.Progress(80);
       },
       {"Sync Complete", ProgressLine(80)}},
      {"a message after the bar was hidden",
       [](TerminalPieces& t) {
         t.Progress(75);
         t.container.RanOnce();
         t.Progress(100, false);
         t.out.Write("task items: 0 created, 1 updated, 0 unchanged\n");
       },
       {"event: RanOnce", "task items: 0 created, 1 updated, 0 unchanged", ""}},
      {"an error with its cause",
       [](TerminalPieces& t) {
         t.container.ExplainErrorsBy([] { return std::string("no such folder"); });
         t.Progress(10);
         std::string text = "Object required";
         t.container.GotError(text);
       },
       {"ferrymark: the store could not be opened: no such folder",
        "event: GotError: Object required", ProgressLine(10)}},
      {"a store that is no groupware client named in place of the control's load text",
       [](TerminalPieces& t) {
         t.container.ExplainErrorsBy([] { return std::string("no such folder"); },
                                     "the folder store '/x'");
         t.Progress(10);
         std::string text =
             "An Error Occurred While Trying To Load Outlook!\r\nIs it installed "
             "properly?";
         t.container.GotError(text);
       },
       {"ferrymark: the folder store '/x' could not be opened: no such folder",
        "event: GotError (the store could not be opened)", ProgressLine(10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalPieces pieces(true);
    c.run(pieces);
    EXPECT_EQ(Screen(pieces.Written()), c.screen);
  }
}

TEST(TerminalOutput, WhereTheStreamIsNoTerminalOnlyTheMessagesAreWritten) {
  TerminalPieces pieces(false);
  pieces.Progress(50);
  pieces.container.StartSync();
  pieces.Progress(90);
  pieces.container.RanOnce();
  EXPECT_EQ(pieces.Written(), "event: StartSync\nevent: RanOnce\n");
}

}  // namespace
}  // namespace ferrymark::cli
