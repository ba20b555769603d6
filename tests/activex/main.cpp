#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

namespace {

// With a display of the test's own, its windows go on a desktop of their own: the prefix's
// default desktop was started without a display and cannot show windows. The thread must switch
// before COM makes its apartment's window.
bool UseOwnDesktop() {
  wchar_t display[64] = {};
  if (GetEnvironmentVariableW(L"FERRYMARK_WINE_DISPLAY", display, 64) == 0) return true;
  HDESK desktop = CreateDesktopW(L"ferrymark-tests", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  return desktop && SetThreadDesktop(desktop);
}

}  // namespace

// The control lives in the host's single-threaded apartment: the test program is that host.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!UseOwnDesktop()) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
