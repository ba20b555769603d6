#include "terminal.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace ferrymark::cli {

std::string Printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\t' || c >= 0x20) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

void TerminalBoxes::ShowOk(const std::string& text) {
  std::fprintf(err_, "%s\n", Printable(text).c_str());
}

bool TerminalBoxes::AskYesNo(const std::string& text) {
  ++prompts_;
  std::fprintf(err_, "%s\n", Printable(text).c_str());
  switch (onError_) {
    case OnError::Continue:
      std::fprintf(err_, "(--on-error continue: going on)\n");
      return true;
    case OnError::Stop:
      std::fprintf(err_, "(--on-error stop: stopping)\n");
      return false;
    case OnError::Ask:
      break;
  }
  return AskOnTerminal();
}

// Standard input may carry the task string, so the question goes to the terminal itself.
bool TerminalBoxes::AskOnTerminal() {
  std::ifstream tty("/dev/tty");
  while (tty) {
    std::fprintf(err_, "Continue? [y/n] ");
    std::fflush(err_);
    std::string answer;
    if (!std::getline(tty, answer)) break;
    if (answer == "y" || answer == "Y" || answer == "yes") return true;
    if (answer == "n" || answer == "N" || answer == "no") return false;
  }
  std::fprintf(err_, "(no answer from the terminal: stopping)\n");
  return false;
}

void TerminalContainer::RanOnce() {
  ending_ = Ending::RanOnce;
  std::fprintf(err_, "event: RanOnce\n");
}

void TerminalContainer::StartSync() { std::fprintf(err_, "event: StartSync\n"); }

void TerminalContainer::GotError(std::string& Error) {
  ending_ = Ending::GotError;
  if (Error.empty()) {
    std::fprintf(err_, "event: GotError (the pass was stopped)\n");
  } else {
    std::fprintf(err_, "event: GotError: %s\n", Printable(Error).c_str());
  }
}

TerminalProgressView::TerminalProgressView(std::FILE* err)
    : err_(err), enabled_(isatty(fileno(err)) != 0) {}

void TerminalProgressView::ProgressChanged(const ProgressBar& SyncProgress) {
  if (!enabled_) return;
  const int percent = static_cast<int>(SyncProgress.Value());
  const bool visible = SyncProgress.Visible();
  if (percent == shownPercent_ && visible == shownVisible_) return;
  shownPercent_ = percent;
  shownVisible_ = visible;
  if (!visible) {
    std::fprintf(err_, "\r%*s\r", 60, "");
    std::fflush(err_);
    return;
  }
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  std::fprintf(err_, "\r[%.*s%*s] %3d%%", filled, "########################################",
               kWidth - filled, "", percent);
  std::fflush(err_);
}

}  // namespace ferrymark::cli
