#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ferrymark/control/container.h"
#include "ferrymark/control/message_boxes.h"
#include "ferrymark/control/view.h"

namespace ferrymark::cli {

// Standard error as the host writes to it: messages and, on a terminal, one progress line.
// The progress line is cleared before a message is written, so that no message starts in the
// middle of it, and drawn again after a message's last line while it is still shown.
class TerminalOutput {
 public:
  // `isTerminal`: whether the stream is a terminal, the only place the progress line is drawn.
  TerminalOutput(std::FILE* err, bool isTerminal) : err_(err), isTerminal_(isTerminal) {}
  // Asks the stream whether it is a terminal.
  explicit TerminalOutput(std::FILE* err);
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // Writes the text as it stands; lines end in '\n', and text without one (a question) leaves
  // the cursor after it.
  void Write(std::string_view text);
  // The progress line at that whole percent; nothing when it is not to be seen.
  void ShowProgress(int percent, bool visible);

 private:
  void DrawProgress();
  void ClearProgress();

  std::FILE* err_;
  bool isTerminal_;
  int percent_ = -1;
  bool visible_ = false;  // the line is to be seen
  bool drawn_ = false;    // the line is on the terminal now
};

// How a Yes/No box is answered.
enum class OnError { Ask, Continue, Stop };

// Boxes on the terminal: an OK box is printed; a Yes/No box is asked on the terminal, or
// answered as --on-error says, where "continue" stops at the third same prompt in a row.
class TerminalBoxes final : public control::MessageBoxes {
 public:
  TerminalBoxes(OnError onError, TerminalOutput& out) : onError_(onError), out_(out) {}
  void ShowOk(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  // Failures the user was asked about: each is a task (or a step) that did not complete.
  int Prompts() const { return prompts_; }

 private:
  bool AskOnTerminal();
  static constexpr int kRepeatsThatStop = 3;
  OnError onError_;
  TerminalOutput& out_;
  int prompts_ = 0;
  std::string lastPrompt_;
  int repeats_ = 0;  // of the last prompt, in a row
};

// Events to standard error; remembers how the pass ended.
class TerminalContainer final : public control::Container, public control::FerrymarkEvents {
 public:
  explicit TerminalContainer(TerminalOutput& out) : out_(out) {}
  std::shared_ptr<control::Font> AmbientFont() override { return font_; }
  void PropertyChanged(std::string_view) override {}
  control::FerrymarkEvents& Events() override { return *this; }

  void RanOnce() override;
  void StartSync() override;
  void GotError(std::string& Error) override;

  enum class Ending { None, RanOnce, GotError };
  Ending LastEnding() const { return ending_; }

  // What caused a GotError that the control's own text does not say (why the store could not be
  // opened): printed before that text, once. `store` names a store that is not the groupware
  // client ("the folder store '/x'"); the control's load text speaks of the client, so for such a
  // store the store and the cause stand in its place.
  void ExplainErrorsBy(std::function<std::string()> cause, std::string store = "") {
    cause_ = std::move(cause);
    store_ = std::move(store);
  }
  bool CauseShown() const { return causeShown_; }

 private:
  TerminalOutput& out_;
  std::function<std::string()> cause_;
  std::string store_;
  bool causeShown_ = false;
  std::shared_ptr<control::Font> font_ = std::make_shared<control::Font>();
  Ending ending_ = Ending::None;
};

// The control's progress bar as the output's progress line.
class TerminalProgressView final : public control::View {
 public:
  explicit TerminalProgressView(TerminalOutput& out) : out_(out) {}
  void ButtonChanged(const CommandButton&) override {}
  void ProgressChanged(const ProgressBar& SyncProgress) override;
  void LabelChanged(const Label&) override {}

 private:
  TerminalOutput& out_;
};

// "ferrymark: the folder store '/x' could not be opened: <cause>", or "the store" where it is
// not named, with a line end.
std::string OpenFailureLine(std::string_view store, std::string_view cause);

// Control characters (C0, DEL and C1) and bytes that are no UTF-8 made visible as \xNN, so a
// message cannot move the terminal's cursor or change its state.
std::string Printable(std::string_view text);
// The length of the well-formed UTF-8 character the text starts with; 0 when it starts with
// none (a stray or cut-short byte, an overlong form, a surrogate, a code point past U+10FFFF).
std::size_t Utf8Length(std::string_view text);
// Whether the character is one of the C1 controls U+0080 to U+009F.
bool IsC1Control(std::string_view character);

}  // namespace ferrymark::cli
