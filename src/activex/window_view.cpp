/*
 * Shows the control's button, progress bar and caption as child windows of one surface inside the
 * host's window. The Changed methods store what they are told in `shown_` and call the matching
 * Apply method, which does nothing until its window exists; Create builds the windows and then
 * applies the stored state, so changes may arrive before or after it. Clicks come back through
 * SurfaceProcedure, which finds the view in the surface's user data and runs `click_`. WindowBoxes
 * asks the view for its owner window at each message box.
 */
#include "activex/window_view.h"

#include <commctrl.h>

#include <cmath>

#include "activex/com_values.h"
#include "activex/module.h"
#include "activex/resource_ids.h"
#include "ferrymark/control/ferrymark.h"

namespace ferrymark::activex {
namespace {

constexpr const wchar_t* kSurfaceClass = L"FerrymarkControlSurface";
// The caption's font: "MS Sans Serif", 9.75 point, character set 204.
constexpr const wchar_t* kLabelFontName = L"MS Sans Serif";
constexpr int kLabelFontHundredthsOfPoint = 975;
constexpr BYTE kLabelCharset = 204;
constexpr int kTwipsPerInch = 1440;

// Falls back to 96, the standard screen density, when there is no screen DC or it reports no
// usable value, so the scaling never works with zero.
int ScreenDpi(int axis) {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, axis) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

void RegisterSurfaceClass() {
  // The static initialiser runs once, so later surfaces reuse the class instead of failing to
  // register the name again. A failed registration is not retried; it shows up as a failed
  // CreateWindowExW.
  static const ATOM atom = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = Module();
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kSurfaceClass;
    return RegisterClassExW(&windowClass);
  }();
  (void)atom;
}

// The two numberings cross: 1 is right here but SS_RIGHT is 2, and 2 is centre here but SS_CENTER
// is 1. Other values fall back to left.
DWORD LabelAlignment(int alignment) {
  switch (alignment) {
    case 1:
      return SS_RIGHT;
    case 2:
      return SS_CENTER;
    default:
      return SS_LEFT;
  }
}

}  // namespace

WindowView::WindowView(std::function<void()> click) : click_(std::move(click)) {}

WindowView::~WindowView() {
  // The surface's user data holds a bare pointer to this object, so the windows must be gone
  // before it is.
  Destroy();
}

int WindowView::PixelsX(int twips) {
  // At 96 dpi, 1440 twips give 96 pixels and 150 give 10; MulDiv rounds to the nearest pixel and
  // keeps a 64-bit intermediate product.
  return MulDiv(twips, ScreenDpi(LOGPIXELSX), kTwipsPerInch);
}
int WindowView::PixelsY(int twips) {
  return MulDiv(twips, ScreenDpi(LOGPIXELSY), kTwipsPerInch);
}

SIZE WindowView::NaturalSize() {
  // Only the bar's right and bottom edges are measured, so an element placed beyond them would
  // need to be counted here as well.
  const Placement& bar = control::kSyncProgressPlacement;
  return {PixelsX(bar.left + bar.width), PixelsY(bar.top + bar.height)};
}

void WindowView::Create(HWND parent, const RECT& position) {
  // A second call only moves the existing surface, which keeps its windows and GDI objects from
  // being made twice.
  if (surface_) {
    Move(position);
    return;
  }
  RegisterSurfaceClass();
  INITCOMMONCONTROLSEX common{sizeof common,
                              ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  parent_ = parent;
  surface_ =
      CreateWindowExW(0, kSurfaceClass, L"Ferrymark", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                      position.left, position.top, position.right - position.left,
                      position.bottom - position.top, parent, nullptr, Module(), nullptr);
  if (!surface_) return;
  // Set before the procedure is swapped, so SurfaceProcedure finds its view from its first message
  // on. Messages sent during creation have gone to DefWindowProcW.
  SetWindowLongPtrW(surface_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Through a WNDPROC first, so that a procedure without the system's calling convention fails
  // to compile instead of corrupting a 32-bit host's stack.
  const WNDPROC procedure = &SurfaceProcedure;
  SetWindowLongPtrW(surface_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  // Serves both the surface and the caption's background, so it must live as long as the surface.
  background_ = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));

  picture_ = static_cast<HBITMAP>(LoadImageW(Module(), MAKEINTRESOURCEW(FERRYMARK_BUTTON_BITMAP),
                                             IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  button_ =
      MakeChild(WC_BUTTONW, BS_PUSHBUTTON | BS_BITMAP | WS_TABSTOP, shown_.buttonPlace, kCmdSyncId);
  if (button_ && picture_) {
    // The button only borrows the bitmap; Destroy deletes it.
    SendMessageW(button_, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture_));
  }
  progress_ = MakeChild(PROGRESS_CLASSW, 0, shown_.barPlace, kSyncProgressId);
  // `barValue` is a position on this 0 to 100 scale.
  if (progress_) SendMessageW(progress_, PBM_SETRANGE32, 0, 100);
  label_ =
      MakeChild(WC_STATICW, LabelAlignment(shown_.alignment), shown_.labelPlace, kLblCaptionId);
  // The size is in hundredths of a point, hence 72 * 100 as divisor: 975 * 96 / 7200 = 13 pixels
  // at 96 dpi. The minus sign asks for that character height rather than a cell height.
  labelFont_ = CreateFontW(-MulDiv(kLabelFontHundredthsOfPoint, ScreenDpi(LOGPIXELSY), 7200), 0, 0,
                           0, FW_NORMAL, FALSE, FALSE, FALSE, kLabelCharset, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, kLabelFontName);
  if (label_ && labelFont_)
    SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), 0);

  toolTip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, surface_, nullptr,
                             Module(), nullptr);
  if (toolTip_ && progress_) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // With TTF_IDISHWND, `uId` is the bar's window handle; TTF_SUBCLASS lets the tooltip watch the
    // bar's mouse messages itself, so SurfaceProcedure need not relay them.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = surface_;
    tool.uId = reinterpret_cast<UINT_PTR>(progress_);
    tool.lpszText = shown_.barToolTip.data();
    SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  // Brings the new windows up to what was told before they existed; it also makes them visible, as
  // MakeChild creates them hidden.
  ApplyButton();
  ApplyProgress();
  ApplyLabel();
}

// For a child window the menu parameter carries its id, which WM_COMMAND later reports. WS_VISIBLE
// is left out so that the Apply methods decide what shows.
HWND WindowView::MakeChild(const wchar_t* className, DWORD style, const Placement& place, int id) {
  return CreateWindowExW(0, className, L"", WS_CHILD | style, PixelsX(place.left),
                         PixelsY(place.top), PixelsX(place.width), PixelsY(place.height), surface_,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Module(), nullptr);
}

// The windows go first, as they still use the font, bitmap and brush; destroying the surface also
// destroys its children. Clearing the handles makes a repeated call harmless and lets Create build
// anew, with `shown_` kept.
void WindowView::Destroy() {
  if (toolTip_) DestroyWindow(toolTip_);
  if (surface_) DestroyWindow(surface_);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(labelFont_), static_cast<HGDIOBJ>(picture_),
                         static_cast<HGDIOBJ>(background_)}) {
    if (object) DeleteObject(object);
  }
  surface_ = button_ = progress_ = label_ = toolTip_ = parent_ = nullptr;
  labelFont_ = nullptr;
  picture_ = nullptr;
  background_ = nullptr;
}

void WindowView::Move(const RECT& position) {
  if (!surface_) return;
  MoveWindow(surface_, position.left, position.top, position.right - position.left,
             position.bottom - position.top, TRUE);
}

void WindowView::ButtonChanged(const CommandButton& cmdSync) {
  shown_.buttonPlace = cmdSync.Place();
  shown_.buttonEnabled = cmdSync.Enabled();
  shown_.buttonVisible = cmdSync.Visible();
  ApplyButton();
}

void WindowView::ProgressChanged(const ProgressBar& SyncProgress) {
  shown_.barPlace = SyncProgress.Place();
  shown_.barVisible = SyncProgress.Visible();
  // lround takes halves away from zero: 49.5 becomes 50.
  shown_.barValue = static_cast<int>(std::lround(SyncProgress.Value()));
  shown_.barToolTip = Wide(SyncProgress.ToolTipText());
  ApplyProgress();
}

void WindowView::LabelChanged(const Label& lblCaption) {
  shown_.labelPlace = lblCaption.Place();
  shown_.labelVisible = lblCaption.Visible();
  shown_.caption = Wide(lblCaption.Caption());
  shown_.alignment = lblCaption.Alignment();
  ApplyLabel();
}

void WindowView::ApplyButton() {
  if (!button_) return;
  EnableWindow(button_, shown_.buttonEnabled);
  // SW_SHOWNA shows the window without activating it, so focus stays where the user had it.
  ShowWindow(button_, shown_.buttonVisible ? SW_SHOWNA : SW_HIDE);
}

void WindowView::ApplyProgress() {
  if (!progress_) return;
  SendMessageW(progress_, PBM_SETPOS, shown_.barValue, 0);
  ShowWindow(progress_, shown_.barVisible ? SW_SHOWNA : SW_HIDE);
  // The bar moves while the pass holds the thread: draw it now, not when the pass is over.
  if (shown_.barVisible) UpdateWindow(progress_);
}

void WindowView::ApplyLabel() {
  if (!label_) return;
  SetWindowTextW(label_, shown_.caption.c_str());
  LONG_PTR style = GetWindowLongPtrW(label_, GWL_STYLE);
  // The alignment is a number in the low type bits, not a set of flags, so the old one must be
  // cleared first. Merely or-ing SS_RIGHT (2) onto SS_CENTER (1) would give 3, which is SS_ICON.
  style = (style & ~static_cast<LONG_PTR>(SS_TYPEMASK)) | LabelAlignment(shown_.alignment);
  SetWindowLongPtrW(label_, GWL_STYLE, style);
  ShowWindow(label_, shown_.labelVisible ? SW_SHOWNA : SW_HIDE);
  if (shown_.labelVisible) UpdateWindow(label_);
}

LRESULT CALLBACK WindowView::SurfaceProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* view = reinterpret_cast<WindowView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view) {
    switch (message) {
      case WM_COMMAND:
        // The low word is the child's id and the high word its notification; other button
        // notifications fall through to the default handling.
        if (LOWORD(w) == kCmdSyncId && HIWORD(w) == BN_CLICKED) {
          // The view is not touched again after the callback returns.
          view->click_();
          return 0;
        }
        break;
      // The caption asks its parent for colours with this message: the background colour fills the
      // cells behind the letters, the returned brush the rest.
      case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(w), RGB(0xFF, 0xFF, 0xFF));
        return reinterpret_cast<LRESULT>(view->background_);
      case WM_ERASEBKGND: {
        RECT area;
        GetClientRect(window, &area);
        FillRect(reinterpret_cast<HDC>(w), &area, view->background_);
        // A nonzero answer tells the system that the background is already erased.
        return 1;
      }
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, w, l);
}

void WindowBoxes::ShowOk(const std::string& text) {
  // Without a host window the owner is null and the box stands on its own.
  MessageBoxW(view_.Owner(), Wide(text).c_str(), kBoxTitle, MB_OK);
}

bool WindowBoxes::AskYesNo(const std::string& text) {
  // A box that cannot be shown returns 0, which counts as no.
  return MessageBoxW(view_.Owner(), Wide(text).c_str(), kBoxTitle, MB_YESNO) == IDYES;
}

}  // namespace ferrymark::activex
