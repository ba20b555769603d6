#pragma once

#include <string>
#include <string_view>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/variant.h"

// What the client's documentation says it does to a task item beyond keeping what is put, done
// by the double to the engine's items.
namespace ferrymark::outlook_double {

inline constexpr int kStatusComplete = 2;

// A task's start, due and completed dates are dates: the time of day put with one is dropped. A
// text is read by the client's locale; one that is no date goes on unchanged, to fail there.
Variant TaskDate(const Variant& value, const Locale& clientLocale);

// Completing a task sets its percent to 100 and its completed date (to today, when it has none);
// a percent of 100 completes it.
void PutStatus(outlook::TaskItem& task, int status, DateTime today);
void PutPercentComplete(outlook::TaskItem& task, int percent, DateTime today);

// On saving: a task with a start and no due date is due on its start.
void BeforeTaskSave(outlook::TaskItem& task);

// Whether saving the task completes an occurrence of a recurring task.
bool CompletesOccurrence(outlook::TaskItem& task);
// A completed copy of the task, not recurring, carrying its user properties, unsaved; then the
// task itself moved to its next occurrence: its dates one interval on, not started, 0 percent,
// no completed date. The caller saves the task and then the copy.
std::shared_ptr<outlook::TaskItem> SplitCompletedOccurrence(outlook::Application& application,
                                                            outlook::TaskItem& task);

// A condition of Items.Find in the documented form "[Field] = value", the one form the double
// takes, with a number as the value. Anything else fails as the client fails a condition it
// cannot parse.
struct Condition {
  std::string field;
  double value = 0;
};
Condition ParseCondition(std::string_view filter);

}  // namespace ferrymark::outlook_double
