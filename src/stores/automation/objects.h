#pragma once

#include <memory>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/stores/store.h"
#include "stores/automation/dispatch_client.h"

namespace ferrymark::stores::automation {

// The object model over the client's application object. Every member is one call by name (a
// collection's items come through its enumerator); saves are counted in `writes`. When
// `sessionFailure` is given, a failed GetNamespace or Logon leaves its description there (and a
// Logon that succeeds empties it), for a front end to say why the client could not be used.
std::shared_ptr<outlook::Application> ApplicationOver(
    std::shared_ptr<Connection> connection, com::ComRef<IDispatch> application,
    std::shared_ptr<WriteCounts> writes, std::shared_ptr<std::string> sessionFailure = nullptr);

// An item of the client that a caller already holds (a host handing the control its items), as
// the object model's task item or appointment.
std::shared_ptr<outlook::TaskItem> TaskItemOver(std::shared_ptr<Connection> connection,
                                                com::ComRef<IDispatch> item,
                                                std::shared_ptr<WriteCounts> writes);
std::shared_ptr<outlook::AppointmentItem> AppointmentItemOver(
    std::shared_ptr<Connection> connection, com::ComRef<IDispatch> item,
    std::shared_ptr<WriteCounts> writes);

}  // namespace ferrymark::stores::automation
