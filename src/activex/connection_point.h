#pragma once

#include <ocidl.h>

#include <functional>
#include <utility>
#include <vector>

#include "com/com_ref.h"

namespace ferrymark::activex {

using com::ComRef;

// One outgoing interface of the control and the host's sinks connected to it. A part of the
// control object: it lives and is counted with it.
class ConnectionPoint final : public IConnectionPoint {
 public:
  // `fallback`, when not IID_NULL, is also accepted of a sink that does not answer `iid` (the
  // events' sinks are plain dispatch interfaces in script hosts).
  ConnectionPoint(IConnectionPointContainer& owner, REFIID iid, REFIID fallback);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** owner) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

  const IID& Interface() const { return iid_; }
  // The sinks connected now; a sink that disconnects while one is called is still called.
  std::vector<ComRef<IUnknown>> Sinks() const;
  // Runs after each sink connects (the control telling a new listener what it missed).
  void OnConnect(std::function<void()> connected) { connected_ = std::move(connected); }
  // Drops every sink, when the control closes.
  void DisconnectAll() { sinks_.clear(); }

 private:
  IConnectionPointContainer& owner_;
  IID iid_;
  IID fallback_;
  std::vector<std::pair<DWORD, ComRef<IUnknown>>> sinks_;
  DWORD nextCookie_ = 1;
  std::function<void()> connected_;
};

}  // namespace ferrymark::activex
