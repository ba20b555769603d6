#pragma once

#include <objbase.h>

#include "com/module_counts.h"

namespace ferrymark::com {

// The one class factory of a module's one class, alive as long as the module: it makes objects
// through `create` and keeps the module's locks.
class ClassFactory final : public IClassFactory {
 public:
  // Makes a new object and answers `id` of it; must not throw.
  using Create = HRESULT (*)(REFIID id, void** object);

  ClassFactory(ModuleCounts& counts, Create create) : counts_(counts), create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  // Not counted: the factory lives as long as the module.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ModuleCounts& counts_;
  Create create_;
};

}  // namespace ferrymark::com
