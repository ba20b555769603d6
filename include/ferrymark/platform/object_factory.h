#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ferrymark/platform/object.h"

namespace ferrymark {

// Creates automation objects by class name. Front ends register what their platform offers;
// tests register creators that fail.
class ObjectFactory {
 public:
  using Creator = std::function<std::shared_ptr<Object>()>;

  void Register(std::string className, Creator creator);
  void Unregister(std::string_view className);

  // Throws ferrymark::Error when nothing is registered under the name, or when the creator fails
  // or gives nothing.
  std::shared_ptr<Object> CreateObject(std::string_view className) const;

  // CreateObject, then the object as T; "Type mismatch" when it is no T.
  template <typename T>
  std::shared_ptr<T> Create(std::string_view className) const;

 private:
  std::map<std::string, Creator, std::less<>> creators_;
};

}  // namespace ferrymark

#include "ferrymark/platform/error.h"

template <typename T>
std::shared_ptr<T> ferrymark::ObjectFactory::Create(std::string_view className) const {
  auto typed = std::dynamic_pointer_cast<T>(CreateObject(className));
  if (!typed) throw Error(ErrorKind::TypeMismatch);
  return typed;
}
