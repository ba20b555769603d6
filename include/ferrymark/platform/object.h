#pragma once

namespace ferrymark {

// Base of every automation object a Variant can hold or a factory can create.
class Object {
 public:
  virtual ~Object() = default;
};

}  // namespace ferrymark
