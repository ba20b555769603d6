// The double's module: one source for the in-process server (DllGetClassObject and its
// siblings, exported by outlook_double.def) and for the local server (main, which registers the
// class object when started with -Embedding). Registration writes HKLM\Software\Classes, the
// only classes Wine reads.

#include <objbase.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "com/class_factory.h"
#include "double_objects.h"

namespace ferrymark::outlook_double {
namespace {

// Set by DllMain in the in-process server. In the local server it stays null, which
// GetModuleFileNameW takes to mean the running executable.
HMODULE module = nullptr;

constexpr const wchar_t* kProgId = L"Outlook.Application";
constexpr const wchar_t* kDllName = L"outlook-double.dll";
constexpr const wchar_t* kExeName = L"outlook-double.exe";

// Serves as the class factory's maker of objects. NewApplication gives one reference,
// QueryInterface adds the caller's, and Release drops the first; when the interface is refused,
// that Release destroys the object.
HRESULT CreateApplication(REFIID id, void** object) {
  IDispatch* application = nullptr;
  try {
    application = NewApplication();
  } catch (...) {
    // A C++ exception must not leave through a COM call, so it becomes an HRESULT here.
    return E_OUTOFMEMORY;
  }
  const HRESULT result = application->QueryInterface(id, object);
  application->Release();
  return result;
}

// One factory serves both the DLL and the executable. Counts() builds its counters on first use,
// so this global can take a reference to them while it is itself being initialized.
com::ClassFactory factory(Counts().module, CreateApplication);

std::wstring ClassIdText() {
  wchar_t text[64] = {};
  // A GUID in braces takes 38 characters and a terminator, well within the buffer.
  StringFromGUID2(kApplicationClassId, text, 64);
  return text;
}

// Creates the key when it is absent. A null name sets the key's default value.
LSTATUS SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + key).c_str(), 0,
                                   nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and includes the terminator: "Apartment" has 9 characters and is stored
  // as 20 bytes.
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status;
}

// The folder of this module's file, with its separator.
std::wstring ModuleFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring folder(path);
  // The separator is kept so that a file name can be appended directly; a path without one gives
  // an empty folder.
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Both servers, which lie side by side, under one class.
HRESULT Register() {
  const std::wstring folder = ModuleFolder();
  const std::wstring classKey = L"CLSID\\" + ClassIdText();
  // The list is built in full before the first status is looked at, so one failed write does not
  // keep the later ones from being tried.
  for (const LSTATUS status : {
           SetValue(kProgId, nullptr, L"Outlook.Application (Ferrymark test double)"),
           SetValue(std::wstring(kProgId) + L"\\CLSID", nullptr, ClassIdText()),
           SetValue(classKey, nullptr, L"Outlook.Application (Ferrymark test double)"),
           SetValue(classKey + L"\\ProgID", nullptr, kProgId),
           SetValue(classKey + L"\\InprocServer32", nullptr, folder + kDllName),
           SetValue(classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"),
           SetValue(classKey + L"\\LocalServer32", nullptr, folder + kExeName),
       }) {
    if (status != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  return S_OK;
}

// Reports success whether or not the keys were there, so it can be repeated.
HRESULT Unregister() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\CLSID\\" + ClassIdText()).c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\") + kProgId).c_str());
  return S_OK;
}

void EndServer() {
  // The quit message goes to the calling thread's queue, so the last release has to happen on the
  // thread that runs the loop in ServeLocally.
  PostQuitMessage(0);
}

// The local server: serves the class until the last object is released.
int ServeLocally() {
  // In a single-threaded apartment COM delivers incoming calls through this thread's message
  // queue, which is why the loop below is needed.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  // Set before the class is registered, so the hook is in place before a client can create and
  // release an object.
  SetLastObjectGone(EndServer);
  DWORD cookie = 0;
  HRESULT result = CoRegisterClassObject(kApplicationClassId, &factory, CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(result)) {
    std::fprintf(stderr, "outlook-double: cannot register the class object (0x%08lX)\n",
                 static_cast<unsigned long>(result));
    CoUninitialize();
    return 1;
  }
  // A client that never comes must not leave the server behind.
  SetTimer(nullptr, 0, 60000, nullptr);
  MSG message;
  // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // The timer repeats each minute, so a server found in use is looked at again later.
    if (message.message == WM_TIMER && !Counts().module.InUse()) break;
    DispatchMessageW(&message);
  }
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}

bool IsOption(const char* argument, const char* name) {
  return (argument[0] == '-' || argument[0] == '/') && lstrcmpiA(argument + 1, name) == 0;
}

}  // namespace
}  // namespace ferrymark::outlook_double

using namespace ferrymark::outlook_double;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ferrymark::outlook_double::module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID id, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(classId, kApplicationClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  // The factory is a global, so asking for an interface on it adds a reference and creates
  // nothing.
  return factory.QueryInterface(id, object);
}

STDAPI DllCanUnloadNow() {
  return Counts().module.InUse() ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer() {
  return Register();
}

STDAPI DllUnregisterServer() {
  return Unregister();
}

int main(int argc, char** argv) {
  // The first option recognised decides and the rest are not read; arguments before it that are
  // not recognised are passed over.
  for (int index = 1; index < argc; ++index) {
    if (IsOption(argv[index], "RegServer")) return FAILED(Register()) ? 1 : 0;
    if (IsOption(argv[index], "UnregServer")) return FAILED(Unregister()) ? 1 : 0;
    if (IsOption(argv[index], "Embedding")) return ServeLocally();
  }
  std::fprintf(stderr,
               "outlook-double: a test double of Outlook.Application.\n"
               "  /RegServer    register it and its in-process twin under HKLM\n"
               "  /UnregServer  remove the registration\n"
               "  -Embedding    serve it (COM starts it so)\n");
  return 2;
}
