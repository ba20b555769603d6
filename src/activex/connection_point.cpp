/*
 * Keeps the event sinks of one outgoing COM interface. Advise stores each sink under a new cookie,
 * Unadvise drops it by that cookie, and Sinks hands out a copy of the list for calling them.
 */
#include "activex/connection_point.h"

#include <olectl.h>

#include "activex/enumerator.h"

namespace ferrymark::activex {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& owner, REFIID iid, REFIID fallback)
    : owner_(owner), iid_(iid), fallback_(fallback) {}

HRESULT ConnectionPoint::QueryInterface(REFIID id, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IConnectionPoint)) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** owner) {
  if (!owner) return E_POINTER;
  *owner = &owner_;
  // An interface pointer handed out carries a reference that the caller releases; the point itself
  // keeps the owner as a plain, uncounted reference.
  owner_.AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  ComRef<IUnknown> held;
  HRESULT result = sink->QueryInterface(iid_, reinterpret_cast<void**>(held.Receive()));
  // IID_NULL means there is no fallback. Otherwise a sink that refuses the main interface may be
  // held through the fallback one, so a stored pointer can be of either.
  if (FAILED(result) && !IsEqualIID(fallback_, IID_NULL)) {
    result = sink->QueryInterface(fallback_, reinterpret_cast<void**>(held.Receive()));
  }
  if (FAILED(result)) return CONNECT_E_CANNOTCONNECT;
  *cookie = nextCookie_++;
  sinks_.emplace_back(*cookie, std::move(held));
  // Runs after the sink is stored, so the callback already finds it in Sinks().
  if (connected_) connected_();
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  for (auto at = sinks_.begin(); at != sinks_.end(); ++at) {
    if (at->first == cookie) {
      sinks_.erase(at);
      // Erasing invalidates the iterator, so the loop must end here.
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  std::vector<CONNECTDATA> held;
  for (const auto& [cookie, sink] : sinks_) held.push_back(CONNECTDATA{sink.Get(), cookie});
  *connections = new ConnectionEnumerator(std::move(held));
  return S_OK;
}

// The copies hold their own references, so a caller can walk them while a sink disconnects itself
// and changes sinks_.
std::vector<ComRef<IUnknown>> ConnectionPoint::Sinks() const {
  std::vector<ComRef<IUnknown>> sinks;
  sinks.reserve(sinks_.size());
  for (const auto& [cookie, sink] : sinks_) sinks.push_back(sink);
  return sinks;
}

}  // namespace ferrymark::activex
