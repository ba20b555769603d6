#pragma once

#include <cstdint>
#include <vector>

#include "ferrymark/exchange/task_record.h"
#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/item_routines.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/outlook/wrappers.h"
#include "ferrymark/platform/object_factory.h"

namespace ferrymark::sync {

// What the reconciliation of one host task works with; all of it belongs to the pass.
struct PassContext {
  outlook::Application& application;
  const ObjectFactory& factory;
  const outlook::ItemRoutines& routines;
  outlook::ItemCollection& calendarItems;
  exchange::TaskPieces& pieces;
  std::vector<exchange::sTask>& records;
};

// A host task whose task item was found: the modification times of the host, the task item and
// its appointment decide which side's data is carried to the other.
void ReconcileLinkedTaskItem(PassContext& pass, std::int32_t It, outlook::TaskWrapper& tsk,
                             outlook::UserProperty& cvTaskId);

// A host task with an appointment but no task item: newTsk is the new task item the pass made.
void ReconcileLinkedAppointment(PassContext& pass, std::int32_t It,
                                outlook::AppointmentWrapper& appt, outlook::TaskWrapper& newTsk);

}  // namespace ferrymark::sync
