/*
 * Reads a client's task and calendar folders through the object model and loads the items into the
 * memory store's engine, tasks first. For each item a builder sets the kind, has the shared fields
 * copied, then adds the fields only that kind has. Logon comes before the first folder is asked
 * for, Logoff after the last item is read.
 */
#include "stores/automation/client_copy.h"

#include "ferrymark/platform/error.h"
#include "stores/memory/engine.h"

namespace ferrymark::stores::automation {
namespace {

using memory::ItemData;
using memory::ItemKind;

void CopyShared(outlook::OutlookItem& item, ItemData& data) {
  data.subject = item.Subject();
  data.body = item.Body();
  data.importance = item.Importance();
  data.sensitivity = item.Sensitivity();
  // Outlook makes a new pattern when one is asked of an item that has none, so only recurring
  // items are asked; the others keep the default type.
  if (item.IsRecurring()) data.recurrenceType = item.GetRecurrencePattern()->RecurrenceType();
  data.lastModificationTime = item.LastModificationTime();
  auto properties = item.UserProperties();
  const int count = properties->Count();
  for (int index = 0; index < count; ++index) {
    auto property = properties->ItemAt(index);
    data.userProperties.push_back({property->Name(), property->Type(), property->Value()});
  }
}

ItemData TaskData(outlook::OutlookItem& item) {
  // The reference cast throws std::bad_cast on any other item type, so only items of the tasks
  // folder belong here.
  auto& task = dynamic_cast<outlook::TaskItem&>(item);
  ItemData data;
  data.kind = ItemKind::Task;
  CopyShared(task, data);
  data.percentComplete = task.PercentComplete();
  data.startDate = task.StartDate();
  data.dueDate = task.DueDate();
  data.dateCompleted = task.DateCompleted();
  data.status = task.Status();
  return data;
}

ItemData AppointmentData(outlook::OutlookItem& item) {
  auto& appointment = dynamic_cast<outlook::AppointmentItem&>(item);
  ItemData data;
  data.kind = ItemKind::Appointment;
  CopyShared(appointment, data);
  data.start = appointment.Start();
  data.allDayEvent = appointment.AllDayEvent();
  return data;
}

}  // namespace

void CopyClientInto(outlook::Application& application, memory::Store& copy) {
  auto session = application.GetNamespace("MAPI");
  if (!session) throw Error("The client gave no MAPI namespace, so its folders cannot be read");
  session->Logon();
  auto& engine = copy.GetEngine();
  auto tasks = session->GetDefaultFolder(outlook::olFolderTasks)->Items();
  // The collection holds the place of the scan, so GetFirst and GetNext must go to the same
  // object; a null item ends the loop.
  for (auto item = tasks->GetFirst(); item; item = tasks->GetNext()) engine.Load(TaskData(*item));
  auto calendar = session->GetDefaultFolder(outlook::olFolderCalendar)->Items();
  for (auto item = calendar->GetFirst(); item; item = calendar->GetNext()) {
    engine.Load(AppointmentData(*item));
  }
  session->Logoff();
}

}  // namespace ferrymark::stores::automation
