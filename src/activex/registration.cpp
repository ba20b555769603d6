// Self-registration: DllRegisterServer and DllUnregisterServer for the machine
// (HKLM\Software\Classes), DllInstall with "user" for the current user (HKCU\Software\Classes,
// regsvr32 /n /i:user).

#include "activex/registration.h"

#include <comcat.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "activex/module.h"
#include "activex/resource_ids.h"
#include "ferrymark_h.h"

// oleaut32 exports the per-user registration of type libraries, but mingw-w64's oleauto.h does
// not declare it.
extern "C" {
// Declared with C linkage so that the names match the ones oleaut32 exports.
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path, OLECHAR* helpFolder);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID library, WORD major, WORD minor, LCID locale,
                                        SYSKIND system);
}

namespace ferrymark::activex {
namespace {

// The category every control is registered in.
constexpr GUID kControlsCategory = {
    0x40FC6ED4, 0x2438, 0x11CF, {0xA3, 0xDB, 0x08, 0x00, 0x36, 0xF1, 0x25, 0x02}};

// Passed down through every step, so that the registry root and the type library calls always
// agree on whom the control is registered for.
enum class Scope { Machine, User };

// The library's own locale (1033), and the neutral locale 0 where the marshaller of a call from
// another apartment and LoadRegTypeLib of any other locale look.
constexpr LCID kLibraryLocale = 1033;
constexpr LCID kNeutralLocale = 0;
#ifdef _WIN64
// Each build registers the type library under its own system key, so the 32-bit and the 64-bit
// entries can stand side by side.
constexpr SYSKIND kSystem = SYS_WIN64;
constexpr const wchar_t* kSystemKey = L"win64";
#else
constexpr SYSKIND kSystem = SYS_WIN32;
constexpr const wchar_t* kSystemKey = L"win32";
#endif

std::wstring GuidText(const GUID& guid) {
  // A GUID in braces is 38 characters, 39 with the terminator, so 40 always suffice.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

struct Entry {
  std::wstring key;
  const wchar_t* name;  // nullptr: the key's default value
  std::wstring value;
};

// The keys are relative to Software\Classes, and the same list serves both scopes. InprocServer32
// appears twice because it carries two values: the DLL's path as its default and the threading
// model by name. MiscStatus holds 0 as the general answer, and its subkey 1, the content aspect,
// holds the real flags: 1 + 16 + 128 + 256 + 131072 = 131473.
std::vector<Entry> Entries() {
  const std::wstring path = ModulePath();
  const std::wstring classKey = L"CLSID\\" + GuidText(CLSID_Ferrymark);
  return {
      {classKey, nullptr, kClassName},
      {classKey + L"\\InprocServer32", nullptr, path},
      {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {classKey + L"\\ProgID", nullptr, kVersionedProgId},
      {classKey + L"\\VersionIndependentProgID", nullptr, kProgId},
      {classKey + L"\\Control", nullptr, L""},
      {classKey + L"\\MiscStatus", nullptr, L"0"},
      {classKey + L"\\MiscStatus\\1", nullptr, std::to_wstring(kMiscStatus)},
      {classKey + L"\\ToolboxBitmap32", nullptr,
       path + L", " + std::to_wstring(FERRYMARK_TOOLBOX_BITMAP)},
      {classKey + L"\\TypeLib", nullptr, GuidText(LIBID_Ferrymark)},
      {classKey + L"\\Version", nullptr, L"1.0"},
      {classKey + L"\\Implemented Categories\\" + GuidText(kControlsCategory), nullptr, L""},
      {kVersionedProgId, nullptr, kClassName},
      {std::wstring(kVersionedProgId) + L"\\CLSID", nullptr, GuidText(CLSID_Ferrymark)},
      {kProgId, nullptr, kClassName},
      {std::wstring(kProgId) + L"\\CLSID", nullptr, GuidText(CLSID_Ferrymark)},
      {std::wstring(kProgId) + L"\\CurVer", nullptr, kVersionedProgId},
  };
}

HKEY RootOf(Scope scope) {
  return scope == Scope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

LSTATUS SetValue(Scope scope, const Entry& entry) {
  HKEY key = nullptr;
  // Opens the key if it exists and otherwise creates it along with missing parents, so registering
  // again overwrites the old values.
  LSTATUS status = RegCreateKeyExW(RootOf(scope), (L"Software\\Classes\\" + entry.key).c_str(), 0,
                                   nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status =
      RegSetValueExW(key, entry.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.value.c_str()),
                     static_cast<DWORD>((entry.value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

// The library's file under its neutral locale, beside the 1033 entry RegisterTypeLib writes.
Entry NeutralLocaleEntry() {
  return {L"TypeLib\\" + GuidText(LIBID_Ferrymark) + L"\\1.0\\0\\" + kSystemKey, nullptr,
          ModulePath()};
}

HRESULT RegisterTypeLibrary(Scope scope) {
  ITypeLib* library = nullptr;
  const std::wstring path = ModulePath();
  // REGKIND_NONE only loads the library. Registering is left to the calls below, which choose
  // between machine and user.
  HRESULT result = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
  if (FAILED(result)) return SELFREG_E_TYPELIB;
  // The registration functions take a pointer to non-const characters, hence a copy that may be
  // written to.
  std::wstring pathCopy = path;
  result = scope == Scope::Machine ? RegisterTypeLib(library, pathCopy.data(), nullptr)
                                   : RegisterTypeLibForUser(library, pathCopy.data(), nullptr);
  library->Release();
  // The neutral entry is written only once the library's own registration has succeeded.
  if (FAILED(result) || SetValue(scope, NeutralLocaleEntry()) != ERROR_SUCCESS) {
    return SELFREG_E_TYPELIB;
  }
  return S_OK;
}

void UnregisterTypeLibrary(Scope scope) {
  // Removes both entries that RegisterTypeLibrary makes. The results are dropped, so an entry that
  // is already gone does not keep Unregister from deleting the class keys.
  for (const LCID locale : {kNeutralLocale, kLibraryLocale}) {
    if (scope == Scope::Machine) {
      UnRegisterTypeLib(LIBID_Ferrymark, 1, 0, locale, kSystem);
    } else {
      UnRegisterTypeLibForUser(LIBID_Ferrymark, 1, 0, locale, kSystem);
    }
  }
}

HRESULT Unregister(Scope scope) {
  UnregisterTypeLibrary(scope);
  const HKEY root = RootOf(scope);
  for (const std::wstring& key : {L"CLSID\\" + GuidText(CLSID_Ferrymark),
                                  std::wstring(kVersionedProgId), std::wstring(kProgId)}) {
    const LSTATUS status = RegDeleteTreeW(root, (L"Software\\Classes\\" + key).c_str());
    // A key that is not there counts as removed. Unregistering twice therefore succeeds, and so
    // does undoing a registration that stopped before the ProgIDs were written.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return SELFREG_E_CLASS;
  }
  return S_OK;
}

// Registers everything or nothing: on a failure it removes the whole registration, including keys
// left by an earlier successful one, and returns the error of the step that failed, not the
// outcome of the removal.
HRESULT Register(Scope scope) {
  for (const Entry& entry : Entries()) {
    if (SetValue(scope, entry) != ERROR_SUCCESS) {
      Unregister(scope);
      return SELFREG_E_CLASS;
    }
  }
  // Comes after the class entries; by then a failure has all of them to undo.
  const HRESULT result = RegisterTypeLibrary(scope);
  if (FAILED(result)) Unregister(scope);
  return result;
}

}  // namespace
}  // namespace ferrymark::activex

using ferrymark::activex::Scope;

// Writes under HKEY_LOCAL_MACHINE, which normally needs administrator rights; without them the
// first entry fails and the result is SELFREG_E_CLASS.
STDAPI DllRegisterServer() {
  return ferrymark::activex::Register(Scope::Machine);
}

STDAPI DllUnregisterServer() {
  return ferrymark::activex::Unregister(Scope::Machine);
}

// regsvr32 /n /i:user registers for the current user only; without "user", for the machine.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  // The null test comes first because the command line may be absent. The comparison ignores case,
  // so "USER" also selects the current user, but it covers the whole text, so "user " with a
  // trailing space means the machine.
  const Scope scope =
      commandLine && lstrcmpiW(commandLine, L"user") == 0 ? Scope::User : Scope::Machine;
  return install ? ferrymark::activex::Register(scope) : ferrymark::activex::Unregister(scope);
}
