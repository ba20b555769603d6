#include "ferrymark/platform/controls.h"

#include <gtest/gtest.h>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

TEST(Controls, ObserversHearOnlyRealChanges) {
  ProgressBar bar({0, 480, 1695, 375}, false, 0.0f, 100.0f, "tip");
  Label label({0, 480, 1695, 375}, false, "Label1", 0);
  CommandButton button({0, 0, 1695, 375}, true, true);
  int changes = 0;
  for (VisualElement* element : std::initializer_list<VisualElement*>{&bar, &label, &button}) {
    element->SetObserver([&] { ++changes; });
  }

  bar.SetValue(0.0f);
  label.SetCaption("Label1");
  button.SetEnabled(true);
  bar.SetVisible(false);
  EXPECT_EQ(changes, 0);

  bar.SetValue(12.5f);
  label.SetCaption("Click to Sync");
  label.SetAlignment(2);
  button.SetEnabled(false);
  bar.SetVisible(true);
  EXPECT_EQ(changes, 5);
}

TEST(Controls, AProgressBarRefusesValuesOutsideItsRange) {
  ProgressBar bar({}, true, 0.0f, 100.0f, "");
  bar.SetValue(100.0f);
  for (float value : {100.01f, -0.5f}) {
    try {
      bar.SetValue(value);
      FAIL() << value;
    } catch (const Error& e) {
      EXPECT_EQ(e.Description(), "Invalid property value");
    }
  }
  EXPECT_EQ(bar.Value(), 100.0f);
}

}  // namespace
}  // namespace ferrymark
