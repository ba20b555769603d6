#pragma once

#include <cstdint>

#include "ferrymark/exchange/task_record.h"
#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"

namespace ferrymark::outlook {

// The routines that move one task's fields between the task string, a task item, an appointment
// and a record. Each saves its items once, at its end, and fills the record from what the store
// returned. None handles a failure: it ends the routine where it happens and reaches the caller.
// `It` is the task's position; its fields are addressed in wide arithmetic.
class ItemRoutines {
 public:
  ItemRoutines(const Locale& locale, const Clock& clock) : locale_(locale), clock_(clock) {}

  // Host task into a task item and its appointment; task item saved first.
  void WriteTaskAndAppointment(AppointmentItem& Appt, TaskItem& Tsk,
                               exchange::TaskPieces& TaskPieces, std::int32_t It,
                               exchange::sTask& Entry) const;
  // Host task into a task item alone.
  void WriteTask(TaskItem& Tsk, exchange::sTask& Entry, std::int32_t It,
                 exchange::TaskPieces& TaskPieces) const;
  // Host task into the task item; the appointment is only saved.
  void UpdateTask(AppointmentItem& Appt, TaskItem& Tsk, exchange::TaskPieces& TaskPieces,
                  std::int32_t It, exchange::sTask& Entry) const;
  // Host task into the appointment; the task item is only saved.
  void UpdateAppointment(AppointmentItem& Appt, TaskItem& Tsk, exchange::TaskPieces& TaskPieces,
                         std::int32_t It, exchange::sTask& Entry) const;
  // Appointment into the task item and the record.
  void CopyAppointmentToTask(AppointmentItem& Appt, TaskItem& Tsk, exchange::sTask& Entry) const;
  // Task item into the appointment and the record.
  void CopyTaskToAppointment(AppointmentItem& Appt, TaskItem& Tsk, exchange::sTask& Entry) const;
  // Task item into the record; nothing is saved.
  void ReadTaskItem(TaskItem& Tsk, exchange::sTask& Entry) const;

  const Locale& locale() const { return locale_; }
  const Clock& clock() const { return clock_; }

 private:
  const Locale& locale_;
  const Clock& clock_;
};

}  // namespace ferrymark::outlook
