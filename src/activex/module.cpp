// The DLL's entry points: its class factory, and whether COM may unload it. Registration lives in
// registration.cpp.

#include "activex/module.h"

#include <objbase.h>

#include <atomic>

#include "activex/com_result.h"
#include "activex/control_object.h"
#include "ferrymark_h.h"

namespace ferrymark::activex {
namespace {

HMODULE module = nullptr;
std::atomic<long> objects{0};
std::atomic<long> locks{0};

// The one factory of the one class, alive as long as the DLL.
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return Guarded(IID_IClassFactory, [&] { return CreateControlObject(id, object); });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    LockModule(lock != FALSE);
    return S_OK;
  }
};

ClassFactory factory;

}  // namespace

HMODULE Module() {
  return module;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ObjectCreated() {
  ++objects;
}
void ObjectDestroyed() {
  --objects;
}
void LockModule(bool lock) {
  if (lock) {
    ++locks;
  } else {
    --locks;
  }
}
bool ModuleInUse() {
  return objects > 0 || locks > 0;
}

}  // namespace ferrymark::activex

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ferrymark::activex::module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID id, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(classId, CLSID_Ferrymark)) return CLASS_E_CLASSNOTAVAILABLE;
  return ferrymark::activex::factory.QueryInterface(id, object);
}

STDAPI DllCanUnloadNow() {
  return ferrymark::activex::ModuleInUse() ? S_FALSE : S_OK;
}
