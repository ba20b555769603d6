/*
 * Stores control properties and calls Changed() only when the new value differs from the current
 * one, so repeating a setting has no effect.
 */
#include "ferrymark/platform/controls.h"

#include <cmath>

#include "ferrymark/platform/error.h"

namespace ferrymark {

void VisualElement::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Changed();
}

void CommandButton::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Changed();
}

void ProgressBar::SetValue(float value) {
  // NaN passes both range comparisons and needs its own test; throwing here leaves value_
  // untouched.
  if (std::isnan(value) || value < min_ || value > max_) {
    throw Error(ErrorKind::InvalidPropertyValue);
  }
  if (value_ == value) return;
  value_ = value;
  Changed();
}

void Label::SetCaption(std::string caption) {
  if (caption_ == caption) return;
  caption_ = std::move(caption);
  Changed();
}

void Label::SetAlignment(int alignment) {
  if (alignment_ == alignment) return;
  alignment_ = alignment;
  Changed();
}

}  // namespace ferrymark
