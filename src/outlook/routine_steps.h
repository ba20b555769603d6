#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ferrymark/exchange/task_record.h"
#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/variant.h"

// Step sequences that several item routines run alike. Each routine still lists its own steps;
// these only keep the shared ones in one place.
namespace ferrymark::outlook::detail {

// A linking property set through SetUserProperty and read straight back in the record's form.
std::int16_t WriteIntegerProperty(OutlookItem& item, std::string_view name, const Variant& value);
std::string WriteDateProperty(OutlookItem& item, std::string_view name, const Variant& value,
                              const Locale& locale);
bool WriteFlagProperty(OutlookItem& item, std::string_view name, const Variant& value);

// The host's t_ID, title, p_ID, pt_ID and f_ID, in that order, into one item.
void WriteHostHeading(OutlookItem& item, exchange::TaskPieces& pieces, std::int32_t It,
                      exchange::sTask& entry);
// The host's v_Date, a_Date, ft_Date and c_Date, in that order, into one item.
void WriteHostLinkedDates(OutlookItem& item, const exchange::TaskPieces& pieces, std::int32_t It,
                          exchange::sTask& entry, const Locale& locale);
// One host field into an item's own field. Percent and body give the value read back; status and
// sensitivity the code written, sensitivity as the record's flag.
std::int16_t WritePercentComplete(TaskItem& tsk, std::string_view text);
std::string WriteBody(OutlookItem& item, const std::string& text);
std::int16_t WriteStatus(TaskItem& tsk, std::string_view text);
bool WriteSensitivity(OutlookItem& item, std::string_view text);

// What the store made of the task item by its last write: completing a task may set its percent
// and completed date, a start without a due date may become due, and a completed occurrence of a
// recurring task moves on to the next one. The record takes status, percent and dates (the due
// date when `withDue`) again after the save, so that the host holds what the store holds.
void ReadBackAfterSave(TaskItem& tsk, exchange::sTask& entry, const Locale& locale, bool withDue);
// The same for the full writer, whose appointment, saved after the task item, then mirrors what
// the store made of the task item where that differs from what was written.
void MirrorSavedTask(TaskItem& tsk, AppointmentItem& appt, exchange::sTask& entry,
                     const Locale& locale);

// Whether a date text read back from the store stands for the none date, compared as a value so
// that the locale's rendering of it does not matter.
bool IsNoneDateText(const std::string& text, const Locale& locale);
// The task writers' condition for a recurrence: the record's start and due dates both real.
bool HasStartAndDue(const exchange::sTask& entry, const Locale& locale);

// The host's recurrence text applied to the items in the order given. A code below 1, or dates
// that fail the routine's condition (asked only for a code of 1 or more), clear every item; a
// code beyond 4 clears them after their patterns were taken. Gives the record's r_ID.
std::int16_t ApplyHostRecurrence(std::initializer_list<OutlookItem*> items, std::string_view text,
                                 const std::function<bool()>& datesHold);

// A formerly recurring item loses its pattern before its date moves.
void ClearIfRecurring(OutlookItem& item);

// A linking property that `from` must carry, into the record field and then into `to`, where it
// is found or added.
void CopyUserProperty(OutlookItem& from, OutlookItem& to, std::string_view name, int type,
                      std::int16_t& field);
void CopyUserProperty(OutlookItem& from, OutlookItem& to, std::string_view name, int type,
                      std::string& field, const Locale& locale);
void CopyUserProperty(OutlookItem& from, OutlookItem& to, std::string_view name, int type,
                      bool& field);
// t_ID, title, p_ID, pt_ID and f_ID from one item into the other and the record.
void CopyHeading(OutlookItem& from, OutlookItem& to, exchange::sTask& entry);
// v_Date, a_Date, ft_Date and c_Date from one item into the other and the record.
void CopyLinkedDates(OutlookItem& from, OutlookItem& to, exchange::sTask& entry,
                     const Locale& locale);
void CopyBody(OutlookItem& from, OutlookItem& to, exchange::sTask& entry);
void CopySensitivity(OutlookItem& from, OutlookItem& to, exchange::sTask& entry);
enum class CopySource { Appointment, TaskItem };
// Only the recurrence type travels. A type the host has no code for leaves both items without
// recurrence, the task item cleared first. Gives the record's r_ID.
std::int16_t CopyRecurrence(TaskItem& tsk, AppointmentItem& appt, CopySource source);

}  // namespace ferrymark::outlook::detail
