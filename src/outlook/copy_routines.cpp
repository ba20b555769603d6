/*
 * Carries a linked task and appointment over to each other, in either direction, and fills a
 * record for the host with the same values. A task has its own properties for percentage, status,
 * start and completion, while the appointment keeps them as user properties, so these are handled
 * here; the steps both directions share come from the detail helpers. Each copy saves both items
 * at the end and then takes the modification time from the side that was the source. A third
 * routine reads a task into a record without an appointment.
 */
#include "ferrymark/outlook/item_routines.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/numbers.h"
#include "outlook/routine_steps.h"

namespace ferrymark::outlook {
using namespace detail;

namespace {

// A property that only appointments carry. One the appointment lacks is added with the value
// that stands for "nothing yet", so that the next pass finds it.
Variant ValueOrCompleted(AppointmentItem& appt, std::string_view name, int type,
                         const Variant& nothingYet) {
  // A property that exists wins, whatever it holds; the default is for a missing one.
  if (const auto property = appt.UserProperties()->Find(name)) return property->Value();
  SetUserProperty(appt, name, type, nothingYet);
  return nothingYet;
}

// Rounds down before the conversion to 16 bits, so that a fraction cannot round up to the next
// identity: 7.9 gives 7.
std::int16_t RecordWholeNumber(const Variant& value) {
  return RecordInteger(RoundDown(value.ToDouble()));
}

std::int16_t ReadRecurrence(TaskItem& tsk) {
  // Asked first because Outlook's GetRecurrencePattern creates a pattern on an item that has none.
  if (!tsk.IsRecurring()) return kNoneIdentity;
  const std::int16_t code = HostCodeForRecurrenceType(tsk.GetRecurrencePattern()->RecurrenceType());
  // A kind the host cannot carry is dropped from the item object; nothing is saved here.
  if (code == kNoneIdentity) tsk.ClearRecurrencePattern();
  return code;
}

}  // namespace

// The appointment is the source, yet it is changed too: a missing percentage, completion date or
// status is added to it on the way. The properties read by CopyHeading and CopyLinkedDates are not
// completed; if one is missing, the error leaves before either item is saved.
void ItemRoutines::CopyAppointmentToTask(AppointmentItem& Appt, TaskItem& Tsk,
                                         exchange::sTask& Entry) const {
  CopyHeading(Appt, Tsk, Entry);

  const Variant percent =
      ValueOrCompleted(Appt, prop::CVPercentComplete, olInteger, std::int32_t{0});
  // The value goes through its text, so a property that holds text is read by the number at its
  // start.
  Entry.PC = RecordInteger(LeadingNumber(RecordText(percent, locale_)));
  Tsk.SetPercentComplete(Entry.PC);

  CopyBody(Appt, Tsk, Entry);

  // A missing start date is not completed on the appointment.
  const auto startProperty = Appt.UserProperties()->Find(prop::CVStartDate);
  Entry.s_Date =
      startProperty ? RecordText(startProperty->Value(), locale_) : std::string(kNoneDateText);
  Tsk.SetStartDate(Entry.s_Date);

  // The appointment's start becomes the task's due date; the task's own start date comes from the
  // user property above.
  const DateTime start = Appt.Start();
  Entry.d_Date = RecordText(start, locale_);
  Tsk.SetDueDate(start);

  const Variant completed =
      ValueOrCompleted(Appt, prop::CVDateCompleted, olDateTime, kNoneDateText);
  Entry.comp_Date = RecordText(completed, locale_);
  Tsk.SetDateCompleted(completed);

  Entry.r_ID = CopyRecurrence(Tsk, Appt, CopySource::Appointment);
  CopyLinkedDates(Appt, Tsk, Entry, locale_);

  const Variant status = ValueOrCompleted(Appt, prop::CVTaskStatus, olInteger, std::int32_t{0});
  Entry.stat = RecordInteger(status);
  Tsk.SetStatus(Entry.stat);

  CopySensitivity(Appt, Tsk, Entry);

  // Both saves come before the time is read, because saving sets LastModificationTime; read
  // earlier, it would be out of date as soon as the items are saved.
  Tsk.Save();
  Appt.Save();
  // The appointment is the newer side here, so its time is the one the host keeps.
  Entry.mod_Time = RecordText(Appt.LastModificationTime(), locale_);
}

// The task is the source. User properties the appointment lacks are added by SetUserProperty, and
// the values written to it are mostly those just put in the record.
void ItemRoutines::CopyTaskToAppointment(AppointmentItem& Appt, TaskItem& Tsk,
                                         exchange::sTask& Entry) const {
  CopyHeading(Tsk, Appt, Entry);

  Entry.PC = RecordInteger(Tsk.PercentComplete());
  SetUserProperty(Appt, prop::CVPercentComplete, olInteger, Entry.PC);

  CopyBody(Tsk, Appt, Entry);

  Entry.s_Date = RecordText(Tsk.StartDate(), locale_);
  SetUserProperty(Appt, prop::CVStartDate, olDateTime, Entry.s_Date);
  Entry.d_Date = RecordText(Tsk.DueDate(), locale_);

  // The old pattern goes before the all-day flag and the start are changed, so that these apply to
  // a single appointment. CopyRecurrence further down sets the pattern anew from the task.
  ClearIfRecurring(Appt);
  // Outlook keeps a task's due date as a day without a time, so the appointment covers the whole
  // day.
  Appt.SetAllDayEvent(true);
  Appt.SetStart(Tsk.DueDate());

  Entry.comp_Date = RecordText(Tsk.DateCompleted(), locale_);
  SetUserProperty(Appt, prop::CVDateCompleted, olDateTime, Entry.comp_Date);

  Entry.r_ID = CopyRecurrence(Tsk, Appt, CopySource::TaskItem);
  CopyLinkedDates(Tsk, Appt, Entry, locale_);

  Entry.stat = RecordInteger(Tsk.Status());
  SetUserProperty(Appt, prop::CVTaskStatus, olInteger, Entry.stat);

  CopySensitivity(Tsk, Appt, Entry);

  Tsk.Save();
  Appt.Save();
  Entry.mod_Time = RecordText(Tsk.LastModificationTime(), locale_);
}

// Saves nothing, but ReadRecurrence may drop a pattern from the item in memory. A missing user
// property throws midway and leaves the record partly filled.
void ItemRoutines::ReadTaskItem(TaskItem& Tsk, exchange::sTask& Entry) const {
  Entry.t_ID = RecordWholeNumber(ReadUserProperty(Tsk, prop::CVTaskID));
  Entry.title = Tsk.Subject();
  Entry.p_ID = RecordInteger(Tsk.Importance());
  Entry.pt_ID = RecordWholeNumber(ReadUserProperty(Tsk, prop::CVTaskParentID));
  Entry.f_ID = RecordWholeNumber(ReadUserProperty(Tsk, prop::CVTaskFolderID));
  Entry.PC = RecordInteger(Tsk.PercentComplete());
  Entry.comm = Tsk.Body();
  Entry.s_Date = RecordText(Tsk.StartDate(), locale_);
  Entry.d_Date = RecordText(Tsk.DueDate(), locale_);
  Entry.comp_Date = RecordText(Tsk.DateCompleted(), locale_);
  Entry.r_ID = ReadRecurrence(Tsk);
  Entry.v_Date = RecordText(ReadUserProperty(Tsk, prop::CVViewedDate), locale_);
  Entry.a_Date = RecordText(ReadUserProperty(Tsk, prop::CVAssignedDate), locale_);
  Entry.ft_Date = RecordFlag(ReadUserProperty(Tsk, prop::CVFirmTargetDate));
  Entry.c_Date = RecordText(ReadUserProperty(Tsk, prop::CVCreatedDate), locale_);
  Entry.stat = RecordInteger(Tsk.Status());
  // The record has room for a yes or no, so the different kinds of sensitivity are not told apart.
  Entry.sen = RecordFlag(Tsk.Sensitivity());
  Entry.mod_Time = RecordText(Tsk.LastModificationTime(), locale_);
}

}  // namespace ferrymark::outlook
