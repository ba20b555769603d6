/*
 * Hands out the module's class factory, makes objects through the `create_` function and passes
 * server locks on to the module's counts.
 */
#include "com/class_factory.h"

namespace ferrymark::com {

HRESULT ClassFactory::QueryInterface(REFIID id, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IClassFactory)) {
    *object = static_cast<IClassFactory*>(this);
    // No AddRef is needed, since this object's references are not counted.
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID id, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return create_(id, object);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  counts_.Lock(lock != FALSE);
  return S_OK;
}

}  // namespace ferrymark::com
