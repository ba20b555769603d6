#pragma once

#include <ocidl.h>
#include <oleidl.h>

#include <memory>
#include <string>
#include <string_view>

#include "activex/connection_point.h"
#include "ferrymark/control/container.h"
#include "ferrymark/control/events.h"

namespace ferrymark::activex {

// The control's container as the control object sees it, over what the COM host gave: the
// client site for the ambient font, the property-notification sinks, and the event sinks, which
// are called synchronously on the host's thread.
class HostContainer final : public control::Container, private control::FerrymarkEvents {
 public:
  HostContainer(ConnectionPoint& events, ConnectionPoint& notifications);

  void SetSite(ComRef<IOleClientSite> site) { site_ = std::move(site); }
  const ComRef<IOleClientSite>& Site() const { return site_; }
  // While frozen (a container loading its form), events are dropped, as containers expect.
  void FreezeEvents(bool freeze);
  bool Dirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }

  // The container's ambient font; a new font of the design's when the host offers none.
  std::shared_ptr<control::Font> AmbientFont() override;
  // Marks the saved copy out of date and tells every IPropertyNotifySink; a sink's failure is
  // the caller's.
  void PropertyChanged(std::string_view propertyName) override;
  control::FerrymarkEvents& Events() override { return *this; }

 private:
  void RanOnce() override;
  void StartSync() override;
  void GotError(std::string& Error) override;
  // Calls every sink; a handler's failure is the raiser's, with the handler's own description.
  void Raise(DISPID id, std::string_view name, VARIANTARG* arguments, UINT count);

  ConnectionPoint& events_;
  ConnectionPoint& notifications_;
  ComRef<IOleClientSite> site_;
  int frozen_ = 0;
  bool dirty_ = false;
};

// The member id behind a property's name, as _Ferrymark declares it.
DISPID PropertyId(std::string_view propertyName);

}  // namespace ferrymark::activex
