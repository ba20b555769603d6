/*
 * Keeps a table from class name to creator function and makes objects by looking up the name and
 * calling its creator.
 */
#include "ferrymark/platform/object_factory.h"

#include "ferrymark/platform/error.h"

namespace ferrymark {

void ObjectFactory::Register(std::string className, Creator creator) {
  // Registering a name again replaces its earlier creator.
  creators_[std::move(className)] = std::move(creator);
}

void ObjectFactory::Unregister(std::string_view className) {
  if (auto found = creators_.find(className); found != creators_.end()) creators_.erase(found);
}

std::shared_ptr<Object> ObjectFactory::CreateObject(std::string_view className) const {
  const auto found = creators_.find(className);
  if (found == creators_.end()) {
    throw Error("ActiveX component can't create object: no class '" + std::string(className) +
                "' is registered on this machine");
  }
  auto object = found->second();
  // A creator may return null; throwing here means callers get an object or an error.
  if (!object) {
    throw Error("ActiveX component can't create object: '" + std::string(className) +
                "' gave no object");
  }
  return object;
}

}  // namespace ferrymark
