#include "ferrymark/outlook/item_routines.h"
#include "ferrymark/outlook/linked_properties.h"
#include "outlook/routine_steps.h"

namespace ferrymark::outlook {
namespace field = exchange::field;
using exchange::FieldOf;
using namespace detail;

namespace {

// Compared as date-time values: as texts, 12/05/2008 sorts after 01/10/2009 and a due date in
// 2009 would be lost to the current moment. A start on the none date is no start: the pass hands
// a task without one back as that date, and the due date must outlive the next pass.
Variant DueDateForUpdate(std::string_view startText, std::string_view dueText, const Locale& locale,
                         const Clock& clock) {
  const auto due = locale.Parse(dueText);
  if (!due) return Variant(kNoneDateText);
  const auto start = locale.Parse(startText);
  if (start && !IsNoneDate(*start) && !(*due > *start)) return Variant(clock.Now());
  return Variant(dueText);
}

}  // namespace

void ItemRoutines::UpdateTask(AppointmentItem& Appt, TaskItem& Tsk,
                              exchange::TaskPieces& TaskPieces, std::int32_t It,
                              exchange::sTask& Entry) const {
  WriteHostHeading(Tsk, TaskPieces, It, Entry);
  Entry.PC = WritePercentComplete(Tsk, FieldOf(TaskPieces, It, field::PC));
  Entry.comm = WriteBody(Tsk, FieldOf(TaskPieces, It, field::comm));

  Tsk.SetStartDate(HostDateOrNone(FieldOf(TaskPieces, It, field::s_Date), locale_));
  Entry.s_Date = RecordText(Tsk.StartDate(), locale_);
  Tsk.SetDueDate(DueDateForUpdate(FieldOf(TaskPieces, It, field::s_Date),
                                  FieldOf(TaskPieces, It, field::d_Date), locale_, clock_));
  Entry.d_Date = RecordText(Tsk.DueDate(), locale_);
  Tsk.SetDateCompleted(HostDateOrNone(FieldOf(TaskPieces, It, field::comp_Date), locale_));
  Entry.comp_Date = RecordText(Tsk.DateCompleted(), locale_);

  Entry.r_ID = ApplyHostRecurrence({&Tsk}, FieldOf(TaskPieces, It, field::r_ID),
                                   [&] { return HasStartAndDue(Entry, locale_); });
  WriteHostLinkedDates(Tsk, TaskPieces, It, Entry, locale_);
  Entry.stat = WriteStatus(Tsk, FieldOf(TaskPieces, It, field::stat));
  Entry.sen = WriteSensitivity(Tsk, FieldOf(TaskPieces, It, field::sen));

  // The appointment is saved unchanged, after the task item.
  Tsk.Save();
  ReadBackAfterSave(Tsk, Entry, locale_, true);
  Appt.Save();
  Entry.mod_Time = RecordText(Tsk.LastModificationTime(), locale_);
}

// The appointment has no percent, start, completion or status of its own; those live in its
// linking properties, and it stands on the host's due date.
void ItemRoutines::UpdateAppointment(AppointmentItem& Appt, TaskItem& Tsk,
                                     exchange::TaskPieces& TaskPieces, std::int32_t It,
                                     exchange::sTask& Entry) const {
  WriteHostHeading(Appt, TaskPieces, It, Entry);

  // Checked against 16 bits before anything of the percent is written.
  Entry.PC = RecordInteger(HostNumber(FieldOf(TaskPieces, It, field::PC)));
  SetUserProperty(Appt, prop::CVPercentComplete, olInteger, Entry.PC);

  Entry.comm = WriteBody(Appt, FieldOf(TaskPieces, It, field::comm));
  Entry.s_Date =
      WriteDateProperty(Appt, prop::CVStartDate,
                        HostDateOrNone(FieldOf(TaskPieces, It, field::s_Date), locale_), locale_);

  const std::string& dueText = FieldOf(TaskPieces, It, field::d_Date);
  Appt.SetStart(HostDateOrNone(dueText, locale_));
  if (locale_.IsDateText(dueText)) Appt.SetAllDayEvent(true);
  Entry.d_Date = RecordText(Appt.Start(), locale_);

  Entry.comp_Date = WriteDateProperty(
      Appt, prop::CVDateCompleted,
      HostDateOrNone(FieldOf(TaskPieces, It, field::comp_Date), locale_), locale_);

  // Only the appointment's own date decides; the host's start date takes no part.
  Entry.r_ID = ApplyHostRecurrence({&Appt}, FieldOf(TaskPieces, It, field::r_ID),
                                   [&] { return !IsNoneDateText(Entry.d_Date, locale_); });
  WriteHostLinkedDates(Appt, TaskPieces, It, Entry, locale_);

  Entry.stat = StatusCode(FieldOf(TaskPieces, It, field::stat));
  SetUserProperty(Appt, prop::CVTaskStatus, olInteger, Entry.stat);
  Entry.sen = WriteSensitivity(Appt, FieldOf(TaskPieces, It, field::sen));

  Tsk.Save();
  Appt.Save();
  Entry.mod_Time = RecordText(Tsk.LastModificationTime(), locale_);
}

}  // namespace ferrymark::outlook
