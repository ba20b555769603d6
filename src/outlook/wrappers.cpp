/*
 * Passes task and appointment calls on to the item that a wrapper holds. Each forwarding method
 * reaches that item through its class's Target(), which throws ObjectRequired when the wrapper is
 * empty, so no call is silently dropped. Values are not kept or converted here: a getter asks the
 * held item each time, and a setter's effect is whatever that item makes of it. HeldItem does the
 * reverse job, giving the item behind a wrapper to code that has only an OutlookItem.
 */
#include "ferrymark/outlook/wrappers.h"

#include "ferrymark/platform/error.h"

namespace ferrymark::outlook {

// Const, yet gives a mutable item, because the constness of the wrapper does not extend to what
// its pointer refers to; getters and setters can therefore share this one check.
TaskItem& TaskWrapper::Target() const {
  if (!item_) throw Error(ErrorKind::ObjectRequired);
  return *item_;
}

std::shared_ptr<UserPropertyList> TaskWrapper::UserProperties() {
  return Target().UserProperties();
}

std::string TaskWrapper::Subject() const {
  return Target().Subject();
}

void TaskWrapper::SetSubject(const std::string& value) {
  Target().SetSubject(value);
}

std::int32_t TaskWrapper::Importance() const {
  return Target().Importance();
}

void TaskWrapper::SetImportance(std::int32_t value) {
  Target().SetImportance(value);
}

std::string TaskWrapper::Body() const {
  return Target().Body();
}

void TaskWrapper::SetBody(const std::string& value) {
  Target().SetBody(value);
}

std::int32_t TaskWrapper::Sensitivity() const {
  return Target().Sensitivity();
}

void TaskWrapper::SetSensitivity(std::int32_t value) {
  Target().SetSensitivity(value);
}

bool TaskWrapper::IsRecurring() const {
  return Target().IsRecurring();
}

// Outlook makes a non-recurring item recurring when its pattern is requested, so ask IsRecurring
// first when only looking.
std::shared_ptr<RecurrencePattern> TaskWrapper::GetRecurrencePattern() {
  return Target().GetRecurrencePattern();
}

void TaskWrapper::ClearRecurrencePattern() {
  Target().ClearRecurrencePattern();
}

void TaskWrapper::Save() {
  Target().Save();
}

// The write and update routines read this after Save, so that the record's mod_Time reflects that
// save.
DateTime TaskWrapper::LastModificationTime() const {
  return Target().LastModificationTime();
}

std::int32_t TaskWrapper::PercentComplete() const {
  return Target().PercentComplete();
}

void TaskWrapper::SetPercentComplete(std::int32_t value) {
  Target().SetPercentComplete(value);
}

DateTime TaskWrapper::StartDate() const {
  return Target().StartDate();
}

void TaskWrapper::SetStartDate(const Variant& value) {
  Target().SetStartDate(value);
}

DateTime TaskWrapper::DueDate() const {
  return Target().DueDate();
}

// A Variant because callers pass either text or a date-time: DueDateForUpdate gives the host's due
// text, the none date text or the clock's current moment.
void TaskWrapper::SetDueDate(const Variant& value) {
  Target().SetDueDate(value);
}

DateTime TaskWrapper::DateCompleted() const {
  return Target().DateCompleted();
}

void TaskWrapper::SetDateCompleted(const Variant& value) {
  Target().SetDateCompleted(value);
}

std::int32_t TaskWrapper::Status() const {
  return Target().Status();
}

void TaskWrapper::SetStatus(std::int32_t value) {
  Target().SetStatus(value);
}

AppointmentItem& AppointmentWrapper::Target() const {
  if (!item_) throw Error(ErrorKind::ObjectRequired);
  return *item_;
}

std::shared_ptr<UserPropertyList> AppointmentWrapper::UserProperties() {
  return Target().UserProperties();
}

std::string AppointmentWrapper::Subject() const {
  return Target().Subject();
}

void AppointmentWrapper::SetSubject(const std::string& value) {
  Target().SetSubject(value);
}

std::int32_t AppointmentWrapper::Importance() const {
  return Target().Importance();
}

void AppointmentWrapper::SetImportance(std::int32_t value) {
  Target().SetImportance(value);
}

std::string AppointmentWrapper::Body() const {
  return Target().Body();
}

void AppointmentWrapper::SetBody(const std::string& value) {
  Target().SetBody(value);
}

std::int32_t AppointmentWrapper::Sensitivity() const {
  return Target().Sensitivity();
}

void AppointmentWrapper::SetSensitivity(std::int32_t value) {
  Target().SetSensitivity(value);
}

bool AppointmentWrapper::IsRecurring() const {
  return Target().IsRecurring();
}

std::shared_ptr<RecurrencePattern> AppointmentWrapper::GetRecurrencePattern() {
  return Target().GetRecurrencePattern();
}

void AppointmentWrapper::ClearRecurrencePattern() {
  Target().ClearRecurrencePattern();
}

void AppointmentWrapper::Save() {
  Target().Save();
}

DateTime AppointmentWrapper::LastModificationTime() const {
  return Target().LastModificationTime();
}

DateTime AppointmentWrapper::Start() const {
  return Target().Start();
}

void AppointmentWrapper::SetStart(const Variant& value) {
  Target().SetStart(value);
}

bool AppointmentWrapper::AllDayEvent() const {
  return Target().AllDayEvent();
}

void AppointmentWrapper::SetAllDayEvent(bool value) {
  Target().SetAllDayEvent(value);
}

// An item that is no wrapper comes back as itself. Only one layer is removed, so a wrapper held by
// another wrapper would be returned as it is. The result is a plain reference that takes no
// ownership.
const OutlookItem& HeldItem(const OutlookItem& item) {
  const OutlookItem* held = &item;
  if (const auto* task = dynamic_cast<const TaskWrapper*>(&item)) {
    held = task->Item().get();
  } else if (const auto* appointment = dynamic_cast<const AppointmentWrapper*>(&item)) {
    held = appointment->Item().get();
  }
  // Null only for an empty wrapper, since held starts as the address of the argument.
  if (!held) throw Error(ErrorKind::ObjectRequired);
  return *held;
}

}  // namespace ferrymark::outlook
