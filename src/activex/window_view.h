#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ferrymark/control/message_boxes.h"
#include "ferrymark/control/view.h"
#include "ferrymark/platform/controls.h"

// The control's surface in the host's window: the button, the progress bar and the caption as
// the system's own controls, at their places scaled from twips to the screen's pixels.
namespace ferrymark::activex {

// Child ids of the three controls on the surface, for hosts and tests that look for them.
inline constexpr int kCmdSyncId = 101;
inline constexpr int kSyncProgressId = 102;
inline constexpr int kLblCaptionId = 103;

class WindowView final : public control::View {
 public:
  // `click` runs when the user presses the button; it must not throw.
  explicit WindowView(std::function<void()> click);
  ~WindowView() override;
  WindowView(const WindowView&) = delete;
  WindowView& operator=(const WindowView&) = delete;

  // Makes the surface as a child of `parent` at `position` and shows the state kept so far.
  void Create(HWND parent, const RECT& position);
  void Destroy();
  void Move(const RECT& position);
  HWND Surface() const { return surface_; }
  // The window boxes are owned by: the host's window the surface lives in, else none.
  HWND Owner() const { return parent_; }

  void ButtonChanged(const CommandButton& cmdSync) override;
  void ProgressChanged(const ProgressBar& SyncProgress) override;
  void LabelChanged(const Label& lblCaption) override;

  // Pixels for twips on this screen.
  static int PixelsX(int twips);
  static int PixelsY(int twips);
  // The surface's size in pixels: the three elements' extent.
  static SIZE NaturalSize();

 private:
  static LRESULT CALLBACK SurfaceProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  HWND MakeChild(const wchar_t* className, DWORD style, const Placement& place, int id);
  void ApplyButton();
  void ApplyProgress();
  void ApplyLabel();

  std::function<void()> click_;
  HWND parent_ = nullptr;
  HWND surface_ = nullptr;
  HWND button_ = nullptr;
  HWND progress_ = nullptr;
  HWND label_ = nullptr;
  HWND toolTip_ = nullptr;
  HFONT labelFont_ = nullptr;
  HBITMAP picture_ = nullptr;
  HBRUSH background_ = nullptr;

  // The state last told, shown when the window is made.
  struct Shown {
    Placement buttonPlace;
    bool buttonEnabled = true;
    bool buttonVisible = true;
    Placement barPlace;
    bool barVisible = false;
    int barValue = 0;
    std::wstring barToolTip;
    Placement labelPlace;
    bool labelVisible = true;
    std::wstring caption;
    int alignment = 2;
  } shown_;
};

// The system's message boxes, owned by the host's window when the control has one.
class WindowBoxes final : public control::MessageBoxes {
 public:
  explicit WindowBoxes(const WindowView& view) : view_(view) {}
  void ShowOk(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;

 private:
  const WindowView& view_;
};

// The title of the control's message boxes.
inline constexpr const wchar_t* kBoxTitle = L"Ferrymark";

}  // namespace ferrymark::activex
