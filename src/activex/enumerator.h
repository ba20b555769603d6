/*
 * Walks a fixed list of COM pointers for callers of IEnumConnectionPoints and IEnumConnections;
 * one template serves both because the Unknown overloads find the pointer inside either kind of
 * item. The list holds a reference to its items for the enumerator's whole life, and Next adds
 * another for what it hands out. A new enumerator starts with one reference, its creator's, and
 * deletes itself when Release brings the count to zero. While it lives it also counts as an object
 * that keeps the DLL loaded.
 */
#pragma once

#include <ocidl.h>

#include <atomic>
#include <vector>

#include "activex/module.h"

namespace ferrymark::activex {

// An enumerator over a snapshot of items (IEnumConnectionPoints, IEnumConnections): each item
// handed out carries a reference of its own, which the caller releases.
template <typename Interface, typename Item, const IID& kIid>
class Enumerator final : public Interface {
 public:
  // The items' references are taken here and released when the enumerator goes.
  explicit Enumerator(std::vector<Item> items, ULONG position = 0)
      : items_(std::move(items)), position_(position) {
    for (Item& item : items_) Unknown(item)->AddRef();
    ObjectCreated();
  }
  ~Enumerator() {
    for (Item& item : items_) Unknown(item)->Release();
    ObjectDestroyed();
  }
  Enumerator(const Enumerator&) = delete;
  Enumerator& operator=(const Enumerator&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, kIid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    // A null fetched is allowed only for a single item, where the return code alone tells whether
    // it came.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG given = 0;
    while (given < count && position_ < items_.size()) {
      out[given] = items_[position_++];
      Unknown(out[given])->AddRef();
      ++given;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Comparing with what is left, instead of adding first, keeps position_ inside the list: at
    // position 1 of 3, Skip(5) moves by 2 to the end and returns S_FALSE.
    const ULONG left = static_cast<ULONG>(items_.size()) - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Interface** copy) override {
    if (!copy) return E_POINTER;
    *copy = new Enumerator(items_, position_);
    return S_OK;
  }

 private:
  static IUnknown* Unknown(IConnectionPoint* point) { return point; }
  static IUnknown* Unknown(const CONNECTDATA& connection) { return connection.pUnk; }

  std::vector<Item> items_;
  ULONG position_;
  std::atomic<ULONG> references_{1};
};

using ConnectionPointEnumerator =
    Enumerator<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;
using ConnectionEnumerator = Enumerator<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;

}  // namespace ferrymark::activex
