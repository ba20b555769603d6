#include "reconcile.h"

#include <optional>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/numbers.h"
#include "ferrymark/platform/variant.h"
#include "linked_items.h"

namespace ferrymark::sync {
namespace {

enum class Newer { Neither, Host, Outlook };

// Converted only when a decision is taken, so a host time that is no date fails only here.
DateTime HostModificationTime(const PassContext& pass, std::int32_t It) {
  const std::string& text = exchange::FieldOf(pass.pieces, It, exchange::field::mod_Time);
  return Variant(text).ToDate(pass.routines.locale());
}

Newer Compare(DateTime host, DateTime outlookTime) {
  if (host == outlookTime) return Newer::Neither;
  return outlookTime < host ? Newer::Host : Newer::Outlook;
}

exchange::sTask& AddRecord(PassContext& pass) {
  return pass.records.emplace_back();
}

// A task item without due date stands alone.
void DecideForTaskItemWithoutDueDate(PassContext& pass, std::int32_t It, DateTime outlookTime,
                                     outlook::TaskWrapper& tsk) {
  switch (Compare(HostModificationTime(pass, It), outlookTime)) {
    case Newer::Neither:
      return;
    case Newer::Host:
      pass.routines.WriteTask(tsk, AddRecord(pass), It, pass.pieces);
      return;
    case Newer::Outlook:
      pass.routines.ReadTaskItem(tsk, AddRecord(pass));
      return;
  }
}

// The host holds the appointment's time, and writing it into the linked task item changed
// nothing, so the task item kept its older time: the record keeps the host's time. Handing back
// the task item's would make the appointment the newer side next pass, whose copy hands back the
// appointment's time again, and the host's time would swing between the two for ever.
void KeepHostTimeWhereNothingWasWritten(exchange::sTask& entry, DateTime taskTimeBefore,
                                        DateTime hostTime, const Locale& locale) {
  if (entry.mod_Time == outlook::RecordText(Variant(taskTimeBefore), locale)) {
    entry.mod_Time = outlook::RecordText(Variant(hostTime), locale);
  }
}

// The appointment is the more recent store item (or the only one). `taskTimeBefore` is the
// linked task item's time; none for a task item the pass has just made.
void DecideForAppointment(PassContext& pass, std::int32_t It, DateTime outlookTime,
                          outlook::AppointmentWrapper& appt, outlook::TaskWrapper& tsk,
                          std::optional<DateTime> taskTimeBefore) {
  switch (Compare(HostModificationTime(pass, It), outlookTime)) {
    case Newer::Neither: {
      exchange::sTask& entry = AddRecord(pass);
      pass.routines.UpdateTask(appt, tsk, pass.pieces, It, entry);
      if (taskTimeBefore) {
        KeepHostTimeWhereNothingWasWritten(entry, *taskTimeBefore, outlookTime,
                                           pass.routines.locale());
      }
      return;
    }
    case Newer::Host:
      pass.routines.WriteTaskAndAppointment(appt, tsk, pass.pieces, It, AddRecord(pass));
      return;
    case Newer::Outlook:
      pass.routines.CopyAppointmentToTask(appt, tsk, AddRecord(pass));
      return;
  }
}

// The task item is the more recent store item, or its appointment is new.
void DecideForTaskItem(PassContext& pass, std::int32_t It, DateTime outlookTime,
                       outlook::AppointmentWrapper& appt, outlook::TaskWrapper& tsk) {
  switch (Compare(HostModificationTime(pass, It), outlookTime)) {
    case Newer::Neither:
      pass.routines.UpdateAppointment(appt, tsk, pass.pieces, It, AddRecord(pass));
      return;
    case Newer::Host:
      pass.routines.WriteTaskAndAppointment(appt, tsk, pass.pieces, It, AddRecord(pass));
      return;
    case Newer::Outlook:
      pass.routines.CopyTaskToAppointment(appt, tsk, AddRecord(pass));
      return;
  }
}

}  // namespace

void ReconcileLinkedTaskItem(PassContext& pass, std::int32_t It, outlook::TaskWrapper& tsk,
                             outlook::UserProperty& cvTaskId) {
  if (outlook::IsNoneDate(tsk.DueDate())) {
    DecideForTaskItemWithoutDueDate(pass, It, tsk.LastModificationTime(), tsk);
    return;
  }
  const double ownKey = RoundDown(cvTaskId.Value().ToDouble());
  auto linked = FindLinkedAppointment(pass.calendarItems, ownKey, pass.factory);
  if (!linked.wrapper) {
    auto newAppt = NewAppointment(pass.application, pass.factory);
    DecideForTaskItem(pass, It, tsk.LastModificationTime(), *newAppt, tsk);
    return;
  }
  auto& appt = *linked.wrapper;
  const DateTime appointmentTime = appt.LastModificationTime();
  const DateTime taskTime = tsk.LastModificationTime();
  if (appointmentTime >= taskTime) {
    DecideForAppointment(pass, It, appt.LastModificationTime(), appt, tsk, taskTime);
  } else {
    DecideForTaskItem(pass, It, tsk.LastModificationTime(), appt, tsk);
  }
}

void ReconcileLinkedAppointment(PassContext& pass, std::int32_t It,
                                outlook::AppointmentWrapper& appt, outlook::TaskWrapper& newTsk) {
  DecideForAppointment(pass, It, appt.LastModificationTime(), appt, newTsk, std::nullopt);
}

}  // namespace ferrymark::sync
