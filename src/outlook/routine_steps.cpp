/*
 * Provides the steps from which the item routines are built: writing the host's fields to an item,
 * copying values between a task and an appointment, and keeping recurrence in line on both. Most
 * steps also fill the record that goes back to the host, often by reading the item again so that
 * it shows what was really stored. Nothing here saves an item, so changes stay in memory until the
 * caller does. An error leaves at once, and the fields written before it stay written.
 */
#include "outlook/routine_steps.h"

#include <memory>
#include <vector>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/numbers.h"

namespace ferrymark::outlook::detail {
namespace field = exchange::field;
using exchange::FieldOf;

// The value is read back from the property, not taken from the argument, so the record gets what
// the property made of it.
std::int16_t WriteIntegerProperty(OutlookItem& item, std::string_view name, const Variant& value) {
  return RecordInteger(SetUserProperty(item, name, olInteger, value)->Value());
}

std::string WriteDateProperty(OutlookItem& item, std::string_view name, const Variant& value,
                              const Locale& locale) {
  return RecordText(SetUserProperty(item, name, olDateTime, value)->Value(), locale);
}

bool WriteFlagProperty(OutlookItem& item, std::string_view name, const Variant& value) {
  return RecordFlag(SetUserProperty(item, name, olYesNo, value)->Value());
}

// The pieces are changed as well: an empty parent or folder identity is replaced in them by the
// one for "none".
void WriteHostHeading(OutlookItem& item, exchange::TaskPieces& pieces, std::int32_t It,
                      exchange::sTask& entry) {
  entry.t_ID =
      WriteIntegerProperty(item, prop::CVTaskID, HostNumber(FieldOf(pieces, It, field::t_ID)));
  item.SetSubject(FieldOf(pieces, It, field::title));
  entry.title = item.Subject();
  const std::int16_t importance = ImportanceCode(FieldOf(pieces, It, field::p_ID));
  item.SetImportance(importance);
  entry.p_ID = importance;
  entry.pt_ID = WriteIntegerProperty(item, prop::CVTaskParentID,
                                     HostNumber(ApplyNoneIdentity(pieces, It, field::pt_ID)));
  entry.f_ID = WriteIntegerProperty(item, prop::CVTaskFolderID,
                                    HostNumber(ApplyNoneIdentity(pieces, It, field::f_ID)));
}

void WriteHostLinkedDates(OutlookItem& item, const exchange::TaskPieces& pieces, std::int32_t It,
                          exchange::sTask& entry, const Locale& locale) {
  entry.v_Date = WriteDateProperty(
      item, prop::CVViewedDate, HostDateOrNone(FieldOf(pieces, It, field::v_Date), locale), locale);
  entry.a_Date =
      WriteDateProperty(item, prop::CVAssignedDate,
                        HostDateOrNone(FieldOf(pieces, It, field::a_Date), locale), locale);
  entry.ft_Date = WriteFlagProperty(item, prop::CVFirmTargetDate,
                                    HostNumber(FieldOf(pieces, It, field::ft_Date)));
  entry.c_Date =
      WriteDateProperty(item, prop::CVCreatedDate,
                        HostDateOrNone(FieldOf(pieces, It, field::c_Date), locale), locale);
}

std::int16_t WritePercentComplete(TaskItem& tsk, std::string_view text) {
  tsk.SetPercentComplete(ToInt32Checked(HostNumber(text)));
  // The task is asked again because Outlook may adjust the percentage it was given.
  return RecordInteger(tsk.PercentComplete());
}

std::string WriteBody(OutlookItem& item, const std::string& text) {
  item.SetBody(text);
  return item.Body();
}

// Outlook ties status, percentage and completion date together, so writing one can change the
// others: a task set to complete reads 100 percent. Without this second look the record would hold
// the values as they were written. Without withDue, the due date in the record stays as it was.
void ReadBackAfterSave(TaskItem& tsk, exchange::sTask& entry, const Locale& locale, bool withDue) {
  entry.stat = RecordInteger(tsk.Status());
  entry.PC = RecordInteger(tsk.PercentComplete());
  entry.s_Date = RecordText(tsk.StartDate(), locale);
  if (withDue) entry.d_Date = RecordText(tsk.DueDate(), locale);
  entry.comp_Date = RecordText(tsk.DateCompleted(), locale);
}

// Passes on to the appointment what Outlook changed on the task. It belongs after the task's save
// and before the appointment's, or the changes would be missed or not stored. If 50 percent was
// written and the task now says 100, the property is set to 100; unchanged values are not written
// again.
void MirrorSavedTask(TaskItem& tsk, AppointmentItem& appt, exchange::sTask& entry,
                     const Locale& locale) {
  // Copied first, because ReadBackAfterSave overwrites the entry the comparisons need.
  const exchange::sTask written = entry;
  ReadBackAfterSave(tsk, entry, locale, false);
  if (entry.stat != written.stat) {
    SetUserProperty(appt, prop::CVTaskStatus, olInteger, std::int32_t{entry.stat});
  }
  if (entry.PC != written.PC) {
    SetUserProperty(appt, prop::CVPercentComplete, olInteger, std::int32_t{entry.PC});
  }
  if (entry.s_Date != written.s_Date) {
    SetUserProperty(appt, prop::CVStartDate, olDateTime, tsk.StartDate());
  }
  if (entry.comp_Date != written.comp_Date) {
    SetUserProperty(appt, prop::CVDateCompleted, olDateTime, tsk.DateCompleted());
  }
  const DateTime due = tsk.DueDate();
  // A task without a due date must not move the appointment to the year 4501, so the start and the
  // recorded date are then kept. The dates are compared as text, in the form the record holds.
  if (!IsNoneDate(due) && RecordText(due, locale) != written.d_Date) {
    appt.SetStart(due);
    entry.d_Date = RecordText(due, locale);
  }
}

// Returns the code that was set, not what the task holds afterwards; ReadBackAfterSave picks up
// later changes.
std::int16_t WriteStatus(TaskItem& tsk, std::string_view text) {
  const std::int16_t status = StatusCode(text);
  tsk.SetStatus(status);
  return status;
}

bool WriteSensitivity(OutlookItem& item, std::string_view text) {
  const std::int16_t sensitivity = SensitivityCode(text);
  item.SetSensitivity(sensitivity);
  return sensitivity == 1;
}

// Compares dates rather than texts, so any spelling the locale reads as that day counts.
bool IsNoneDateText(const std::string& text, const Locale& locale) {
  return IsNoneDate(Variant(text).ToDate(locale));
}

bool HasStartAndDue(const exchange::sTask& entry, const Locale& locale) {
  return !IsNoneDateText(entry.s_Date, locale) && !IsNoneDateText(entry.d_Date, locale);
}

// Returns the code that was applied, or the identity for "none" after clearing every item. The
// items are treated alike, so that a task and its appointment do not end up with different
// patterns.
std::int16_t ApplyHostRecurrence(std::initializer_list<OutlookItem*> items, std::string_view text,
                                 const std::function<bool()>& datesHold) {
  const auto clearAll = [&items] {
    for (OutlookItem* item : items) item->ClearRecurrencePattern();
    return kNoneIdentity;
  };
  const std::int32_t code = ToInt32Checked(HostNumber(text));
  // The dates are checked only when the code asks for a recurrence; 0 clears the items without
  // calling datesHold.
  if (code < 1 || !datesHold()) return clearAll();

  std::vector<std::shared_ptr<RecurrencePattern>> patterns;
  for (OutlookItem* item : items) patterns.push_back(item->GetRecurrencePattern());
  const auto type = RecurrenceTypeForHostCode(code);
  // A code above 4 gets this far: for 7 the patterns have been fetched, which may have created
  // them, and are removed again here.
  if (!type) return clearAll();
  for (const auto& pattern : patterns) pattern->SetRecurrenceType(*type);
  // Only 1 to 4 reach this line, so the cast loses nothing.
  return static_cast<std::int16_t>(code);
}

void ClearIfRecurring(OutlookItem& item) {
  if (item.IsRecurring()) item.ClearRecurrencePattern();
}

namespace {

// The part the CopyUserProperty overloads share; they differ in how the value enters the record.
// The record comes first, so a value that cannot be converted throws before the target is touched.
template <typename IntoRecord>
void CopyThrough(OutlookItem& from, OutlookItem& to, std::string_view name, int type,
                 IntoRecord intoRecord) {
  const Variant value = ReadUserProperty(from, name);
  intoRecord(value);
  SetUserProperty(to, name, type, value);
}

}  // namespace

// The type of the field picks the overload. The target gets the value as it was read, so a
// conversion made for the record does not reach it.
void CopyUserProperty(OutlookItem& from, OutlookItem& to, std::string_view name, int type,
                      std::int16_t& field) {
  CopyThrough(from, to, name, type, [&field](const Variant& v) { field = RecordInteger(v); });
}

void CopyUserProperty(OutlookItem& from, OutlookItem& to, std::string_view name, int type,
                      std::string& field, const Locale& locale) {
  CopyThrough(from, to, name, type,
              [&field, &locale](const Variant& v) { field = RecordText(v, locale); });
}

void CopyUserProperty(OutlookItem& from, OutlookItem& to, std::string_view name, int type,
                      bool& field) {
  CopyThrough(from, to, name, type, [&field](const Variant& v) { field = RecordFlag(v); });
}

// The source must carry all three identities, or ReadUserProperty throws; the subject and
// importance may already be on the target by then.
void CopyHeading(OutlookItem& from, OutlookItem& to, exchange::sTask& entry) {
  CopyUserProperty(from, to, prop::CVTaskID, olInteger, entry.t_ID);
  entry.title = from.Subject();
  to.SetSubject(entry.title);
  const std::int32_t importance = from.Importance();
  entry.p_ID = RecordInteger(importance);
  to.SetImportance(importance);
  CopyUserProperty(from, to, prop::CVTaskParentID, olInteger, entry.pt_ID);
  CopyUserProperty(from, to, prop::CVTaskFolderID, olInteger, entry.f_ID);
}

void CopyLinkedDates(OutlookItem& from, OutlookItem& to, exchange::sTask& entry,
                     const Locale& locale) {
  CopyUserProperty(from, to, prop::CVViewedDate, olDateTime, entry.v_Date, locale);
  CopyUserProperty(from, to, prop::CVAssignedDate, olDateTime, entry.a_Date, locale);
  CopyUserProperty(from, to, prop::CVFirmTargetDate, olYesNo, entry.ft_Date);
  CopyUserProperty(from, to, prop::CVCreatedDate, olDateTime, entry.c_Date, locale);
}

void CopyBody(OutlookItem& from, OutlookItem& to, exchange::sTask& entry) {
  entry.comm = from.Body();
  to.SetBody(entry.comm);
}

void CopySensitivity(OutlookItem& from, OutlookItem& to, exchange::sTask& entry) {
  // The record keeps a yes or no, but the target gets the full value, so a sensitivity of 2
  // (private) is still 2 there.
  const std::int32_t sensitivity = from.Sensitivity();
  entry.sen = RecordFlag(sensitivity);
  to.SetSensitivity(sensitivity);
}

// Gives the target the source's kind of recurrence and returns its host code. Only the kind is
// copied; the interval and the end stay as the target's pattern has them.
std::int16_t CopyRecurrence(TaskItem& tsk, AppointmentItem& appt, CopySource source) {
  // The cast gives both branches one type; the two item classes have no common type of their own
  // here.
  OutlookItem& from = source == CopySource::Appointment ? static_cast<OutlookItem&>(appt) : tsk;
  OutlookItem& to = source == CopySource::Appointment ? static_cast<OutlookItem&>(tsk) : appt;
  if (!from.IsRecurring()) {
    // A pattern left on the target from an earlier pass would otherwise outlive the one removed
    // from the source.
    to.ClearRecurrencePattern();
    return kNoneIdentity;
  }
  const auto fromPattern = from.GetRecurrencePattern();
  const auto toPattern = to.GetRecurrencePattern();
  const int type = fromPattern->RecurrenceType();
  const std::int16_t code = HostCodeForRecurrenceType(type);
  // A kind without a host code is removed from both items, the source included, so that they and
  // the record agree on "none".
  if (code == kNoneIdentity) {
    tsk.ClearRecurrencePattern();
    appt.ClearRecurrencePattern();
    return kNoneIdentity;
  }
  toPattern->SetRecurrenceType(type);
  return code;
}

}  // namespace ferrymark::outlook::detail
