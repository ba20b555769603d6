#pragma once

#include <memory>

#include "ferrymark/outlook/object_model.h"

namespace ferrymark::outlook {

// The helper classes through which every item operation goes: Item is set to an item, then the
// wrapper answers every member for it. Without an item every member fails with
// "Object required".
class TaskWrapper final : public TaskItem {
 public:
  void SetItem(std::shared_ptr<TaskItem> item) { item_ = std::move(item); }
  const std::shared_ptr<TaskItem>& Item() const { return item_; }

  std::shared_ptr<UserPropertyList> UserProperties() override;
  std::string Subject() const override;
  void SetSubject(const std::string& value) override;
  std::int32_t Importance() const override;
  void SetImportance(std::int32_t value) override;
  std::string Body() const override;
  void SetBody(const std::string& value) override;
  std::int32_t Sensitivity() const override;
  void SetSensitivity(std::int32_t value) override;
  bool IsRecurring() const override;
  std::shared_ptr<RecurrencePattern> GetRecurrencePattern() override;
  void ClearRecurrencePattern() override;
  void Save() override;
  DateTime LastModificationTime() const override;
  std::int32_t PercentComplete() const override;
  void SetPercentComplete(std::int32_t value) override;
  DateTime StartDate() const override;
  void SetStartDate(const Variant& value) override;
  DateTime DueDate() const override;
  void SetDueDate(const Variant& value) override;
  DateTime DateCompleted() const override;
  void SetDateCompleted(const Variant& value) override;
  std::int32_t Status() const override;
  void SetStatus(std::int32_t value) override;

 private:
  TaskItem& Target() const;
  std::shared_ptr<TaskItem> item_;
};

class AppointmentWrapper final : public AppointmentItem {
 public:
  void SetItem(std::shared_ptr<AppointmentItem> item) { item_ = std::move(item); }
  const std::shared_ptr<AppointmentItem>& Item() const { return item_; }

  std::shared_ptr<UserPropertyList> UserProperties() override;
  std::string Subject() const override;
  void SetSubject(const std::string& value) override;
  std::int32_t Importance() const override;
  void SetImportance(std::int32_t value) override;
  std::string Body() const override;
  void SetBody(const std::string& value) override;
  std::int32_t Sensitivity() const override;
  void SetSensitivity(std::int32_t value) override;
  bool IsRecurring() const override;
  std::shared_ptr<RecurrencePattern> GetRecurrencePattern() override;
  void ClearRecurrencePattern() override;
  void Save() override;
  DateTime LastModificationTime() const override;
  DateTime Start() const override;
  void SetStart(const Variant& value) override;
  bool AllDayEvent() const override;
  void SetAllDayEvent(bool value) override;

 private:
  AppointmentItem& Target() const;
  std::shared_ptr<AppointmentItem> item_;
};

// The item a TaskWrapper or an AppointmentWrapper holds ("Object required" when it holds none);
// any other item as it is. A store's own bookkeeping takes the items the routines hold this way.
const OutlookItem& HeldItem(const OutlookItem& item);

// Releases what the groupware client keeps cached after a session. Its work lies outside the
// control; a new instance is made for every use.
class MapiHelper : public Object {
 public:
  virtual void Cleanup() {}
};

}  // namespace ferrymark::outlook
