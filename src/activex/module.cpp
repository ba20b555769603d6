// The DLL's entry points: its class factory, and whether COM may unload it. Registration lives in
// registration.cpp.

#include "activex/module.h"

#include <objbase.h>

#include "activex/com_result.h"
#include "activex/control_object.h"
#include "com/class_factory.h"
#include "com/module_counts.h"
#include "ferrymark_h.h"

namespace ferrymark::activex {
namespace {

HMODULE module = nullptr;
// Must stand before factory, which is built over it: objects in one source file are constructed
// from top to bottom.
com::ModuleCounts counts;

HRESULT CreateControl(REFIID id, void** object) {
  return Guarded(IID_IClassFactory, [&] { return CreateControlObject(id, object); });
}

com::ClassFactory factory(counts, CreateControl);

}  // namespace

HMODULE Module() {
  return module;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer's size means the path was cut off: 260 returned for 260
    // characters leads to another try with 520.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ObjectCreated() {
  counts.ObjectCreated();
}
void ObjectDestroyed() {
  counts.ObjectDestroyed();
}
bool ModuleInUse() {
  return counts.InUse();
}

}  // namespace ferrymark::activex

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ferrymark::activex::module = instance;
    // DllMain acts on process attach only, so the calls for each thread's start and end can be
    // turned off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID id, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(classId, CLSID_Ferrymark)) return CLASS_E_CLASSNOTAVAILABLE;
  // The one static factory serves every request; QueryInterface rejects interfaces it lacks and
  // adds the caller's reference otherwise.
  return ferrymark::activex::factory.QueryInterface(id, object);
}

STDAPI DllCanUnloadNow() {
  return ferrymark::activex::ModuleInUse() ? S_FALSE : S_OK;
}
