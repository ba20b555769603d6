#pragma once

#include <memory>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/outlook/wrappers.h"
#include "ferrymark/platform/object_factory.h"

namespace ferrymark::sync {

// A linked item found in a folder: its wrapper and the CVTaskID property found on it.
template <typename Wrapper>
struct LinkedItem {
  std::shared_ptr<Wrapper> wrapper;
  std::shared_ptr<outlook::UserProperty> cvTaskId;
};

// The first item of the collection, in its order, whose CVTaskID rounded down equals the key.
// A collection that offers it answers from its own lookup and only the found item gets a
// wrapper; otherwise every item visited gets a new one. Nothing found gives an empty wrapper.
LinkedItem<outlook::TaskWrapper> FindLinkedTaskItem(outlook::ItemCollection& items, double key,
                                                    const ObjectFactory& factory);
LinkedItem<outlook::AppointmentWrapper> FindLinkedAppointment(outlook::ItemCollection& items,
                                                              double key,
                                                              const ObjectFactory& factory);

// A new, unsaved item of the application, already set into a new wrapper of its kind.
std::shared_ptr<outlook::TaskWrapper> NewTaskItem(outlook::Application& application,
                                                  const ObjectFactory& factory);
std::shared_ptr<outlook::AppointmentWrapper> NewAppointment(outlook::Application& application,
                                                            const ObjectFactory& factory);

}  // namespace ferrymark::sync
