/*
 * Applies the rules a task follows beyond storing what is put, working on the engine's items
 * through their setters. The put functions tie status, percent and completed date together as each
 * value arrives. On a save, BeforeTaskSave runs first, CompletesOccurrence then decides, and
 * SplitCompletedOccurrence makes the completed copy and moves the task on. ParseCondition stands
 * apart: it turns a search text into a field name and a number.
 */
#include "client_rules.h"

#include <cctype>
#include <charconv>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::outlook_double {
namespace {

// Moves a date on by whole months and keeps its time of day; months must not be negative.
DateTime AddMonths(DateTime date, int months) {
  CivilTime civil = date.ToCivil();
  // Months are counted from 0 here so that division carries the year: December plus 1 gives 11 + 1
  // = 12, which is one year on and month 1.
  const int total = civil.month - 1 + months;
  civil.year += total / 12;
  civil.month = total % 12 + 1;
  // The 31st of a month without one falls back to its last day.
  for (;;) {
    // January 31 plus one month tries February 31, 30 and then 29, which stands in 2008. February
    // 29 plus 12 months lands on February 28.
    if (auto moved = DateTime::FromCivil(civil)) return *moved;
    --civil.day;
  }
}

DateTime NextOccurrence(DateTime date, int recurrenceType) {
  // A task may lack a start or a due date, and the missing one stays missing.
  if (outlook::IsNoneDate(date)) return date;
  constexpr std::int64_t kDay = 86400;
  switch (recurrenceType) {
    case outlook::olRecursDaily:
      return DateTime::FromSeconds(date.Seconds() + kDay);
    case outlook::olRecursWeekly:
      return DateTime::FromSeconds(date.Seconds() + 7 * kDay);
    case outlook::olRecursMonthly:
    case outlook::olRecursMonthNth:
      return AddMonths(date, 1);
    default:
      // Yearly patterns, and any type not named above, move on by twelve months.
      return AddMonths(date, 12);
  }
}

void MarkCompleted(outlook::TaskItem& task, DateTime today) {
  if (outlook::IsNoneDate(task.DateCompleted())) task.SetDateCompleted(Variant(today));
}

}  // namespace

Variant TaskDate(const Variant& value, const Locale& clientLocale) {
  if (const DateTime* date = value.AsDate()) return Variant(date->DatePart());
  if (const std::string* text = value.AsText()) {
    // The text is parsed before the time is cut off, so a text with a time of day still gives a
    // plain date.
    if (auto date = clientLocale.Parse(*text)) return Variant(date->DatePart());
  }
  return value;
}

void PutStatus(outlook::TaskItem& task, int status, DateTime today) {
  task.SetStatus(status);
  if (status != kStatusComplete) return;
  task.SetPercentComplete(100);
  // An existing completed date is kept, so completing a task twice does not move it to today.
  MarkCompleted(task, today);
}

void PutPercentComplete(outlook::TaskItem& task, int percent, DateTime today) {
  task.SetPercentComplete(percent);
  // A percent below 100 leaves status and completed date alone, even on a task already complete.
  if (percent != 100) return;
  task.SetStatus(kStatusComplete);
  MarkCompleted(task, today);
}

void BeforeTaskSave(outlook::TaskItem& task) {
  if (!outlook::IsNoneDate(task.StartDate()) && outlook::IsNoneDate(task.DueDate())) {
    task.SetDueDate(Variant(task.StartDate()));
  }
}

bool CompletesOccurrence(outlook::TaskItem& task) {
  return task.IsRecurring() && task.Status() == kStatusComplete;
}

std::shared_ptr<outlook::TaskItem> SplitCompletedOccurrence(outlook::Application& application,
                                                            outlook::TaskItem& task) {
  auto copy =
      std::dynamic_pointer_cast<outlook::TaskItem>(application.CreateItem(outlook::olTaskItem));
  // The copy takes its values before the task is changed below; with the order turned round it
  // would carry the next occurrence's dates.
  copy->SetSubject(task.Subject());
  copy->SetBody(task.Body());
  copy->SetImportance(task.Importance());
  copy->SetSensitivity(task.Sensitivity());
  copy->SetStartDate(Variant(task.StartDate()));
  copy->SetDueDate(Variant(task.DueDate()));
  copy->SetStatus(kStatusComplete);
  copy->SetPercentComplete(100);
  copy->SetDateCompleted(Variant(task.DateCompleted()));
  auto from = task.UserProperties();
  auto to = copy->UserProperties();
  for (int index = 0; index < from->Count(); ++index) {
    auto property = from->ItemAt(index);
    to->Add(property->Name(), property->Type())->SetValue(property->Value());
  }

  const int recurrenceType = task.GetRecurrencePattern()->RecurrenceType();
  // Start and due move separately by the same rule. With a weekly pattern, March 3 to March 5
  // becomes March 10 to March 12.
  task.SetStartDate(Variant(NextOccurrence(task.StartDate(), recurrenceType)));
  task.SetDueDate(Variant(NextOccurrence(task.DueDate(), recurrenceType)));
  task.SetStatus(0);
  task.SetPercentComplete(0);
  task.SetDateCompleted(Variant(outlook::NoneDate()));
  return copy;
}

// Reads from left to right with one position, at, which the error text uses to quote the rest.
// "[Key] = 42" gives field "Key" and value 42; "[Key] = 42x" fails with "x" quoted.
Condition ParseCondition(std::string_view filter) {
  std::size_t at = 0;
  const auto fail = [&]() -> Condition {
    throw Error("Cannot parse condition. Error at \"" + std::string(filter.substr(at)) + "\".");
  };
  const auto skipBlanks = [&] {
    while (at < filter.size() && filter[at] == ' ') ++at;
  };
  skipBlanks();
  if (at >= filter.size() || filter[at] != '[') return fail();
  const std::size_t close = filter.find(']', at);
  if (close == std::string_view::npos || close == at + 1) return fail();
  Condition condition;
  condition.field = std::string(filter.substr(at + 1, close - at - 1));
  at = close + 1;
  skipBlanks();
  if (at >= filter.size() || filter[at] != '=') return fail();
  ++at;
  skipBlanks();
  const char* first = filter.data() + at;
  const char* last = filter.data() + filter.size();
  // A number too large for a double sets error and is refused, as is a text with no number at its
  // start.
  const auto [end, error] = std::from_chars(first, last, condition.value);
  if (error != std::errc() || end == first) return fail();
  at += static_cast<std::size_t>(end - first);
  skipBlanks();
  if (at != filter.size()) return fail();
  return condition;
}

}  // namespace ferrymark::outlook_double
