#include "ferrymark/outlook/item_routines.h"
#include "ferrymark/outlook/linked_properties.h"
#include "outlook/routine_steps.h"

namespace ferrymark::outlook {
namespace field = exchange::field;
using exchange::FieldOf;
using namespace detail;

namespace {

// What a due date must lie after: the start, or now when there is none. A start on the none date
// is no start either: the result string writes "no start" so, and a host sends it back that way.
DateTime DueDateBase(std::string_view startText, const Locale& locale, DateTime now) {
  const auto start = locale.Parse(startText);
  return start && !IsNoneDate(*start) ? *start : now;
}

// The full writer never lets the due date fall before the start, or before now when there is no
// start; such a due date becomes that base itself.
Variant DueDateWithAppointment(std::string_view startText, std::string_view dueText,
                               const Locale& locale, const Clock& clock) {
  const DateTime base = DueDateBase(startText, locale, clock.Now());
  const auto due = locale.Parse(dueText);
  if (due && *due > base) return Variant(dueText);
  return Variant(base);
}

// The task-only writer keeps a task without due date undated, and turns a due date that is not
// later than the base into the current moment.
Variant DueDateTaskOnly(std::string_view startText, std::string_view dueText, const Locale& locale,
                        const Clock& clock) {
  const DateTime now = clock.Now();
  const DateTime base = DueDateBase(startText, locale, now);
  const auto due = locale.Parse(dueText);
  if (!due) return Variant(kNoneDateText);
  return *due > base ? Variant(dueText) : Variant(now);
}

}  // namespace

// The appointment mirrors the task item as the store returned it; only the identities,
// importance, recurrence and sensitivity reach it straight from the host.
void ItemRoutines::WriteTaskAndAppointment(AppointmentItem& Appt, TaskItem& Tsk,
                                           exchange::TaskPieces& TaskPieces, std::int32_t It,
                                           exchange::sTask& Entry) const {
  const double taskId = HostNumber(FieldOf(TaskPieces, It, field::t_ID));
  Entry.t_ID = WriteIntegerProperty(Tsk, prop::CVTaskID, taskId);
  SetUserProperty(Appt, prop::CVTaskID, olInteger, taskId);

  Tsk.SetSubject(FieldOf(TaskPieces, It, field::title));
  Entry.title = Tsk.Subject();
  Appt.SetSubject(Entry.title);

  const std::int16_t importance = ImportanceCode(FieldOf(TaskPieces, It, field::p_ID));
  Tsk.SetImportance(importance);
  Appt.SetImportance(importance);
  Entry.p_ID = importance;

  const double parentId = HostNumber(ApplyNoneIdentity(TaskPieces, It, field::pt_ID));
  Entry.pt_ID = WriteIntegerProperty(Tsk, prop::CVTaskParentID, parentId);
  SetUserProperty(Appt, prop::CVTaskParentID, olInteger, parentId);

  const double folderId = HostNumber(ApplyNoneIdentity(TaskPieces, It, field::f_ID));
  Entry.f_ID = WriteIntegerProperty(Tsk, prop::CVTaskFolderID, folderId);
  SetUserProperty(Appt, prop::CVTaskFolderID, olInteger, folderId);

  Entry.PC = WritePercentComplete(Tsk, FieldOf(TaskPieces, It, field::PC));
  SetUserProperty(Appt, prop::CVPercentComplete, olInteger, std::int32_t{Entry.PC});

  Entry.comm = WriteBody(Tsk, FieldOf(TaskPieces, It, field::comm));
  Appt.SetBody(Entry.comm);

  Tsk.SetStartDate(HostDateOrNone(FieldOf(TaskPieces, It, field::s_Date), locale_));
  const DateTime start = Tsk.StartDate();
  Entry.s_Date = RecordText(start, locale_);
  SetUserProperty(Appt, prop::CVStartDate, olDateTime, start);

  Tsk.SetDueDate(DueDateWithAppointment(FieldOf(TaskPieces, It, field::s_Date),
                                        FieldOf(TaskPieces, It, field::d_Date), locale_, clock_));

  // An old pattern would otherwise be laid over the new date.
  ClearIfRecurring(Appt);
  const DateTime due = Tsk.DueDate();
  const DateTime appointmentDate = IsNoneDate(due) ? start : due;
  Appt.SetStart(appointmentDate);
  Appt.SetAllDayEvent(true);
  Entry.d_Date = RecordText(appointmentDate, locale_);

  Tsk.SetDateCompleted(HostDateOrNone(FieldOf(TaskPieces, It, field::comp_Date), locale_));
  const DateTime completed = Tsk.DateCompleted();
  Entry.comp_Date = RecordText(completed, locale_);
  SetUserProperty(Appt, prop::CVDateCompleted, olDateTime, completed);

  Entry.r_ID = ApplyHostRecurrence({&Tsk, &Appt}, FieldOf(TaskPieces, It, field::r_ID),
                                   [&] { return HasStartAndDue(Entry, locale_); });

  Entry.v_Date =
      WriteDateProperty(Tsk, prop::CVViewedDate,
                        HostDateOrNone(FieldOf(TaskPieces, It, field::v_Date), locale_), locale_);
  SetUserProperty(Appt, prop::CVViewedDate, olDateTime, Entry.v_Date);
  Entry.a_Date =
      WriteDateProperty(Tsk, prop::CVAssignedDate,
                        HostDateOrNone(FieldOf(TaskPieces, It, field::a_Date), locale_), locale_);
  SetUserProperty(Appt, prop::CVAssignedDate, olDateTime, Entry.a_Date);
  Entry.ft_Date = WriteFlagProperty(Tsk, prop::CVFirmTargetDate,
                                    HostNumber(FieldOf(TaskPieces, It, field::ft_Date)));
  SetUserProperty(Appt, prop::CVFirmTargetDate, olYesNo, Entry.ft_Date);
  Entry.c_Date =
      WriteDateProperty(Tsk, prop::CVCreatedDate,
                        HostDateOrNone(FieldOf(TaskPieces, It, field::c_Date), locale_), locale_);
  SetUserProperty(Appt, prop::CVCreatedDate, olDateTime, Entry.c_Date);

  Entry.stat = WriteStatus(Tsk, FieldOf(TaskPieces, It, field::stat));
  SetUserProperty(Appt, prop::CVTaskStatus, olInteger, Tsk.Status());

  const std::int16_t sensitivity = SensitivityCode(FieldOf(TaskPieces, It, field::sen));
  Tsk.SetSensitivity(sensitivity);
  Appt.SetSensitivity(sensitivity);
  Entry.sen = sensitivity == 1;

  Tsk.Save();
  MirrorSavedTask(Tsk, Appt, Entry, locale_);
  Appt.Save();
  Entry.mod_Time = RecordText(Tsk.LastModificationTime(), locale_);
}

void ItemRoutines::WriteTask(TaskItem& Tsk, exchange::sTask& Entry, std::int32_t It,
                             exchange::TaskPieces& TaskPieces) const {
  WriteHostHeading(Tsk, TaskPieces, It, Entry);
  Entry.PC = WritePercentComplete(Tsk, FieldOf(TaskPieces, It, field::PC));
  Entry.comm = WriteBody(Tsk, FieldOf(TaskPieces, It, field::comm));

  // Due before start, the reverse of the full writer.
  Tsk.SetDueDate(DueDateTaskOnly(FieldOf(TaskPieces, It, field::s_Date),
                                 FieldOf(TaskPieces, It, field::d_Date), locale_, clock_));
  Entry.d_Date = RecordText(Tsk.DueDate(), locale_);
  Tsk.SetStartDate(HostDateOrNone(FieldOf(TaskPieces, It, field::s_Date), locale_));
  Entry.s_Date = RecordText(Tsk.StartDate(), locale_);
  Tsk.SetDateCompleted(HostDateOrNone(FieldOf(TaskPieces, It, field::comp_Date), locale_));
  Entry.comp_Date = RecordText(Tsk.DateCompleted(), locale_);

  Entry.r_ID = ApplyHostRecurrence({&Tsk}, FieldOf(TaskPieces, It, field::r_ID),
                                   [&] { return HasStartAndDue(Entry, locale_); });
  WriteHostLinkedDates(Tsk, TaskPieces, It, Entry, locale_);
  Entry.stat = WriteStatus(Tsk, FieldOf(TaskPieces, It, field::stat));
  Entry.sen = WriteSensitivity(Tsk, FieldOf(TaskPieces, It, field::sen));

  Tsk.Save();
  ReadBackAfterSave(Tsk, Entry, locale_, true);
  Entry.mod_Time = RecordText(Tsk.LastModificationTime(), locale_);
}

}  // namespace ferrymark::outlook
