#pragma once

#include "ferrymark/platform/controls.h"

namespace ferrymark::control {

// Renders the control's three visual elements; told whenever one of them changes.
class View {
 public:
  virtual ~View() = default;
  virtual void ButtonChanged(const CommandButton& cmdSync) = 0;
  virtual void ProgressChanged(const ProgressBar& SyncProgress) = 0;
  virtual void LabelChanged(const Label& lblCaption) = 0;
};

}  // namespace ferrymark::control
