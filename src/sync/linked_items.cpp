#include "linked_items.h"

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/objects.h"

namespace ferrymark::sync {
namespace {

template <typename ItemType, typename Wrapper, typename CreateWrapper>
LinkedItem<Wrapper> FindLinked(outlook::ItemCollection& items, double key,
                               const ObjectFactory& factory, CreateWrapper createWrapper) {
  for (auto item = items.GetFirst(); item; item = items.GetNext()) {
    auto wrapper = createWrapper(factory);
    wrapper->SetItem(std::dynamic_pointer_cast<ItemType>(item));
    auto cvTaskId = wrapper->UserProperties()->Find(outlook::prop::CVTaskID);
    if (cvTaskId && outlook::MatchesKey(*cvTaskId, key)) return {wrapper, cvTaskId};
  }
  return {};
}

}  // namespace

LinkedItem<outlook::TaskWrapper> FindLinkedTaskItem(outlook::ItemCollection& items, double key,
                                                    const ObjectFactory& factory) {
  return FindLinked<outlook::TaskItem, outlook::TaskWrapper>(items, key, factory,
                                                             outlook::CreateTaskWrapper);
}

LinkedItem<outlook::AppointmentWrapper> FindLinkedAppointment(outlook::ItemCollection& items,
                                                              double key,
                                                              const ObjectFactory& factory) {
  return FindLinked<outlook::AppointmentItem, outlook::AppointmentWrapper>(
      items, key, factory, outlook::CreateAppointmentWrapper);
}

std::shared_ptr<outlook::TaskWrapper> NewTaskItem(outlook::Application& application,
                                                  const ObjectFactory& factory) {
  auto item = application.CreateItem(outlook::olTaskItem);
  auto wrapper = outlook::CreateTaskWrapper(factory);
  wrapper->SetItem(std::dynamic_pointer_cast<outlook::TaskItem>(item));
  return wrapper;
}

std::shared_ptr<outlook::AppointmentWrapper> NewAppointment(outlook::Application& application,
                                                            const ObjectFactory& factory) {
  auto item = application.CreateItem(outlook::olAppointmentItem);
  auto wrapper = outlook::CreateAppointmentWrapper(factory);
  wrapper->SetItem(std::dynamic_pointer_cast<outlook::AppointmentItem>(item));
  return wrapper;
}

}  // namespace ferrymark::sync
