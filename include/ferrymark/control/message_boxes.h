#pragma once

#include <string>

namespace ferrymark::control {

// Modal message boxes, answered by the user before the control goes on.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A box with an OK button; returns when the user has closed it.
  virtual void ShowOk(const std::string& text) = 0;
  // A box with Yes and No and no icon; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
};

}  // namespace ferrymark::control
