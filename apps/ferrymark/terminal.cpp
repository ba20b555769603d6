/*
 * Handles the host's side of the terminal: messages, yes/no questions, events of a pass and a
 * progress line. The boxes, the container and the progress view write through a TerminalOutput
 * they hold by reference, so it must outlive them; sharing one lets a message clear the progress
 * line first. Write puts bytes out unchanged, so callers pass outside text through Printable
 * beforehand. Printable in turn relies on Utf8Length to tell whole characters from stray bytes.
 */
#include "terminal.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace ferrymark::cli {

std::size_t Utf8Length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The range of the second byte narrows for some leads: no overlong forms, no surrogates,
  // nothing past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms; they end in the last
  // branch, as do continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so byte(1) is never read past the end. Later bytes have the full
  // range 80 to BF.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Expects one whole character, as Utf8Length measures it, so the second byte needs no lower bound.
// C2 A0, the no-break space, is the first one past the controls.
bool IsC1Control(std::string_view character) {
  return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
         static_cast<unsigned char>(character[1]) < 0xA0;
}

std::string Printable(std::string_view text) {
  std::string out;
  const auto escape = [&out](std::string_view bytes) {
    for (const char byte : bytes) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(byte));
      out += escaped;
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The CR of a CR LF pair is dropped; a lone one would send the cursor back over the line, so
    // it is shown as \x0D.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    // A byte that is no character is shown as a byte too: a terminal that is not set to UTF-8
    // takes some of them (0x9B) as controls.
    const std::size_t valid = Utf8Length(text.substr(i));
    // A bad byte counts as length 1, otherwise the loop would stand still on it.
    const std::size_t length = std::max<std::size_t>(valid, 1);
    const std::string_view character = text.substr(i, length);
    const bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ||
                         (c >= 0x80 && (valid == 0 || IsC1Control(character)));
    if (control) {
      escape(character);
    } else {
      out += character;
    }
    i += length;
  }
  return out;
}

TerminalOutput::TerminalOutput(std::FILE* err) : TerminalOutput(err, isatty(fileno(err)) != 0) {}

// The line is redrawn only after text that ends in a newline; after a question the cursor must
// stay where the answer is typed. The flush brings out such unfinished lines.
void TerminalOutput::Write(std::string_view text) {
  ClearProgress();
  std::fwrite(text.data(), 1, text.size(), err_);
  if (visible_ && !text.empty() && text.back() == '\n') DrawProgress();
  std::fflush(err_);
}

void TerminalOutput::ShowProgress(int percent, bool visible) {
  // Off a terminal visible_ is never set, so Write draws nothing there either. An unchanged state
  // is not drawn again.
  if (!isTerminal_ || (percent == percent_ && visible == visible_)) return;
  percent_ = percent;
  visible_ = visible;
  if (visible) {
    DrawProgress();
  } else {
    ClearProgress();
  }
  std::fflush(err_);
}

void TerminalOutput::DrawProgress() {
  constexpr int kWidth = 40;
  // Expects 0 to 100: 50 gives 20 marks and 20 blanks.
  const int filled = percent_ * kWidth / 100;
  std::fprintf(err_, "\r[%.*s%*s] %3d%%", filled, "########################################",
               kWidth - filled, "", percent_);
  drawn_ = true;
}

// Blanks over the whole line, the cursor back at its start.
void TerminalOutput::ClearProgress() {
  if (!drawn_) return;
  // The drawn line takes 47 columns for percents up to 100; the 60 blanks must still cover it if
  // kWidth grows.
  std::fprintf(err_, "\r%*s\r", 60, "");
  drawn_ = false;
}

void TerminalBoxes::ShowOk(const std::string& text) {
  out_.Write(Printable(text) + "\n");
}

bool TerminalBoxes::AskYesNo(const std::string& text) {
  ++prompts_;
  // Another text in between starts the count at 1 again; the same text three times running counts
  // 1, 2, 3, and the third stops under Continue.
  repeats_ = text == lastPrompt_ ? repeats_ + 1 : 1;
  lastPrompt_ = text;
  out_.Write(Printable(text) + "\n");
  switch (onError_) {
    case OnError::Continue:
      // A failure in the pass's closing steps comes back at every try (a store that cannot put
      // its writes in place): going on for ever would never end the pass.
      if (repeats_ >= kRepeatsThatStop) {
        out_.Write("(--on-error continue: the same failure " + std::to_string(repeats_) +
                   " times in a row: stopping)\n");
        return false;
      }
      out_.Write("(--on-error continue: going on)\n");
      return true;
    case OnError::Stop:
      out_.Write("(--on-error stop: stopping)\n");
      return false;
    case OnError::Ask:
      break;
  }
  return AskOnTerminal();
}

// Standard input may carry the task string, so the question goes to the terminal itself.
bool TerminalBoxes::AskOnTerminal() {
#ifdef _WIN32
  std::ifstream tty("CONIN$");
#else
  std::ifstream tty("/dev/tty");
#endif
  // An unknown answer is asked again. A terminal that cannot be opened, or whose input ends,
  // counts as no.
  while (tty) {
    out_.Write("Continue? [y/n] ");
    std::string answer;
    if (!std::getline(tty, answer)) break;
    if (answer == "y" || answer == "Y" || answer == "yes") return true;
    if (answer == "n" || answer == "N" || answer == "no") return false;
  }
  out_.Write("(no answer from the terminal: stopping)\n");
  return false;
}

void TerminalContainer::RanOnce() {
  ending_ = Ending::RanOnce;
  out_.Write("event: RanOnce\n");
}

void TerminalContainer::StartSync() {
  out_.Write("event: StartSync\n");
}

std::string OpenFailureLine(std::string_view store, std::string_view cause) {
  return "ferrymark: " + Printable(store.empty() ? "the store" : store) +
         " could not be opened: " + Printable(cause) + "\n";
}

void TerminalContainer::GotError(std::string& Error) {
  ending_ = Ending::GotError;
  // The cause is asked for only if a function was set, and no more once one has been shown. An
  // empty cause leaves causeShown_ false, so a later error can still bring it.
  if (const std::string cause = cause_ && !causeShown_ ? cause_() : ""; !cause.empty()) {
    out_.Write(OpenFailureLine(store_, cause));
    causeShown_ = true;
    // A named store returns here, leaving out the control's own text; without a name that text
    // follows the cause.
    if (!store_.empty()) {
      out_.Write("event: GotError (the store could not be opened)\n");
      return;
    }
  }
  if (Error.empty()) {
    out_.Write("event: GotError (the pass was stopped)\n");
  } else {
    out_.Write("event: GotError: " + Printable(Error) + "\n");
  }
}

void TerminalProgressView::ProgressChanged(const ProgressBar& SyncProgress) {
  out_.ShowProgress(static_cast<int>(SyncProgress.Value()), SyncProgress.Visible());
}

}  // namespace ferrymark::cli
