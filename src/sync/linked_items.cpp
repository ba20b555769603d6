/*
 * Finds the task or appointment whose CVTaskID matches a key, and creates new ones, handing each
 * back in a wrapper. Both finders run the same FindLinked, which asks the collection's index where
 * it has one and otherwise visits item after item. Either way the item goes through Wrapped, which
 * pairs the wrapper with the CVTaskID property it found.
 */
#include "linked_items.h"

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::sync {
namespace {

// The item must be an ItemType: the cast yields null for another type, and SetItem is then given
// null. The property is looked up through the wrapper, so only after SetItem, and is null in the
// result when the item has none.
template <typename ItemType, typename Wrapper, typename CreateWrapper>
LinkedItem<Wrapper> Wrapped(const std::shared_ptr<outlook::OutlookItem>& item,
                            const ObjectFactory& factory, CreateWrapper createWrapper) {
  auto wrapper = createWrapper(factory);
  wrapper->SetItem(std::dynamic_pointer_cast<ItemType>(item));
  auto cvTaskId = wrapper->UserProperties()->Find(outlook::prop::CVTaskID);
  return {std::move(wrapper), std::move(cvTaskId)};
}

// The store answers from its index the same item the visit below would stop at.
template <typename ItemType, typename Wrapper, typename CreateWrapper>
LinkedItem<Wrapper> FindLinked(outlook::ItemCollection& items, double key,
                               const ObjectFactory& factory, CreateWrapper createWrapper) {
  if (items.SupportsIndexedLookup()) {
    const auto item = items.FindFirstByWholeValue(outlook::prop::CVTaskID, key);
    if (!item) return {};
    auto linked = Wrapped<ItemType, Wrapper>(item, factory, createWrapper);
    // Keeps the promise that an item found comes with its property, as in the visit below, which
    // passes over items without one.
    if (!linked.cvTaskId) {
      throw Error("The store found an item by its CVTaskID, but the item has none");
    }
    return linked;
  }
  // The first match in the collection's order wins. GetFirst and GetNext keep their place in the
  // collection itself, so a caller's own walk over the same collection would lose its place here.
  for (auto item = items.GetFirst(); item; item = items.GetNext()) {
    auto linked = Wrapped<ItemType, Wrapper>(item, factory, createWrapper);
    if (linked.cvTaskId && outlook::MatchesKey(*linked.cvTaskId, key)) return linked;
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

// The new item is neither saved nor given a CVTaskID here; both are left to the caller.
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
