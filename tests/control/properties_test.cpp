/*
 * Checks the control's stored properties from the container's side: what a new control reads, what
 * each put announces, and what a property bag carries out and back in. Values go in through the
 * public setters or a MemoryPropertyBag and are checked through the getters or through
 * ControlProbe, which shows the raw task value and the states of the visual elements. Two lists
 * held by the harness act as witnesses: a put adds its key to the container's announced list,
 * while a load leaves that list alone, and an appearance put adds nothing to the view's changes.
 */
#include <gtest/gtest.h>

#include "control_harness.h"
#include "control_probe.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::control {
namespace {

using testing::HostHarness;

// gtest builds a new fixture for each test, so announced keys and view changes never carry over
// from one test to the next.
class ControlProperties : public ::testing::Test {
 protected:
  HostHarness host;
};

TEST_F(ControlProperties, ANewlyPlacedControlReadsTaskingAsZero) {
  Ferrymark& control = host.Create();
  EXPECT_EQ(control.Tasking(), "0");
  // The raw value is the 16-bit number 0, while Tasking() gives it as the text "0".
  EXPECT_EQ(ControlProbe::TaskText(control), Variant(std::int16_t{0}));
  EXPECT_EQ(control.GetFont(), host.container.ambientFont);
  EXPECT_TRUE(host.container.announced.empty());
}

TEST_F(ControlProperties, SetTaskingAndThePutKeepTheTextAndAnnounceIt) {
  Ferrymark& control = host.Create();
  control.SetTasking("1|a||");
  EXPECT_EQ(control.Tasking(), "1|a||");
  // Putting the empty text is a put like the first one, so it is kept as "" and announced a second
  // time.
  control.SetTasking("");
  EXPECT_EQ(control.Tasking(), "");
  EXPECT_EQ(host.container.announced, (std::vector<std::string>{"Tasking", "Tasking"}));
}

TEST_F(ControlProperties, AppearancePutsAnnounceTheirKeyAndChangeNothingOnScreen) {
  Ferrymark& control = host.Create();
  // Counted after creation, so that changes made while the control was being placed don't weigh on
  // the comparison below.
  const auto viewChangesBefore = host.view.Changes().size();
  auto font = std::make_shared<Font>();
  control.SetBackColor(0xFF);
  control.SetForeColor(0x00FF00);
  control.SetEnabled(false);
  control.SetFont(font);
  control.SetBackStyle(1);
  control.SetBorderStyle(1);
  // Refresh takes part on purpose: it must add neither a key to the announced list nor a change to
  // the view.
  control.Refresh();

  EXPECT_EQ(host.container.announced,
            (std::vector<std::string>{"BackColor", "ForeColor", "Enabled", "Font", "BackStyle",
                                      "BorderStyle"}));
  EXPECT_EQ(control.GetFont(), font) << "the object itself is kept, not a copy";
  EXPECT_EQ(host.view.Changes().size(), viewChangesBefore);
  EXPECT_TRUE(ControlProbe::cmdSyncState(control).Enabled())
      << "Enabled false leaves the button clickable";
}

// Each value differs from its key's default, so a key lost on the way would show up after loading.
// BackStyle 1 and BorderStyle 2 also differ from each other, which reveals a swap of the two.
TEST_F(ControlProperties, EveryKeySurvivesASaveAndALoadInOrderWithItsDefault) {
  Ferrymark& saved = host.Create();
  auto font = std::make_shared<Font>();
  font->Name = "Arial";
  saved.SetBackColor(0x123456);
  saved.SetForeColor(-2);
  saved.SetEnabled(true);
  saved.SetFont(font);
  saved.SetBackStyle(1);
  saved.SetBorderStyle(2);
  saved.SetTasking("1|x");

  MemoryPropertyBag bag;
  saved.UserControl_WriteProperties(bag);
  const std::vector<std::string> keys{"BackColor", "ForeColor",   "Enabled", "Font",
                                      "BackStyle", "BorderStyle", "Tasking"};
  // An assertion that ends the test, because the loop below indexes the writes by the position of
  // the expected keys.
  ASSERT_EQ(bag.Writes().size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(bag.Writes()[i].name, keys[i]);
    // The font's default is the host's ambient font object. The other keys share the 16-bit zero
    // as default, Enabled and Tasking included.
    const Variant expectedDefault =
        keys[i] == "Font" ? Variant(std::shared_ptr<Object>(host.container.ambientFont))
                          : Variant(std::int16_t{0});
    EXPECT_EQ(bag.Writes()[i].defaultValue, expectedDefault);
  }

  // Loading goes into a control on a second host, so nothing can be left over from the first one.
  // It gets no view.
  HostHarness other;
  Ferrymark loaded(Ferrymark::Services{other.container, other.factory, other.boxes, other.locale,
                                       other.clock, nullptr});
  loaded.UserControl_ReadProperties(bag);
  // The bag records its reads as well; they must follow the same key order as the writes.
  EXPECT_EQ(bag.Reads(), keys);
  EXPECT_EQ(loaded.BackColor(), 0x123456);
  EXPECT_EQ(loaded.ForeColor(), -2);
  EXPECT_TRUE(loaded.Enabled());
  EXPECT_EQ(loaded.GetFont(), font);
  EXPECT_EQ(loaded.BackStyle(), 1);
  EXPECT_EQ(loaded.BorderStyle(), 2);
  EXPECT_EQ(loaded.Tasking(), "1|x");
  EXPECT_TRUE(other.container.announced.empty()) << "loading announces nothing";
}

TEST_F(ControlProperties, AnEmptyBagGivesTheDefaultsAndTheAmbientFontOfTheMomentOfReading) {
  Ferrymark& control = host.Create();
  // Set to a value other than the default, to show that a key absent from the bag resets the
  // property instead of leaving it as it was.
  control.SetBackColor(7);
  auto laterFont = std::make_shared<Font>();
  // Replaced after the control exists: a default taken at creation would return the earlier font
  // and fail here.
  host.container.ambientFont = laterFont;
  MemoryPropertyBag empty;
  control.UserControl_ReadProperties(empty);
  EXPECT_EQ(control.BackColor(), 0);
  EXPECT_FALSE(control.Enabled());
  EXPECT_EQ(control.GetFont(), laterFont);
  EXPECT_EQ(ControlProbe::TaskText(control), Variant(std::int16_t{0}));
  EXPECT_EQ(control.Tasking(), "0");
}

// The text "255" becomes 255, the number -1 becomes true and 1.5 rounds to 2. The task value keeps
// the form in which the bag holds it.
TEST_F(ControlProperties, ABagValueIsConvertedOnReadExceptTasking) {
  Ferrymark& control = host.Create();
  MemoryPropertyBag bag;
  bag.Set("BackColor", Variant("255"));
  bag.Set("Enabled", Variant(std::int16_t{-1}));
  bag.Set("BackStyle", Variant(1.5));
  bag.Set("Tasking", Variant("kept as text"));
  control.UserControl_ReadProperties(bag);
  EXPECT_EQ(control.BackColor(), 255);
  EXPECT_TRUE(control.Enabled());
  EXPECT_EQ(control.BackStyle(), 2);
  EXPECT_EQ(ControlProbe::TaskText(control), Variant("kept as text"));

  MemoryPropertyBag badFont;
  // A number cannot stand in for a font object, so the read throws instead of falling back to the
  // ambient font.
  badFont.Set("Font", Variant(3));
  EXPECT_THROW(control.UserControl_ReadProperties(badFont), Error)
      << "a bag failure reaches the container";
}

TEST_F(ControlProperties, TheVisualElementsStartAtTheirPlacesAndStates) {
  Ferrymark& control = host.Create();
  const auto& button = ControlProbe::cmdSyncState(control);
  const auto& bar = ControlProbe::SyncProgressState(control);
  const auto& label = ControlProbe::lblCaptionState(control);
  EXPECT_TRUE(button.Enabled());
  EXPECT_TRUE(button.Visible());
  EXPECT_EQ(button.Place().top, 0);
  EXPECT_EQ(button.Place().width, 1695);
  EXPECT_FALSE(bar.Visible());
  EXPECT_EQ(bar.Min(), 0.0f);
  EXPECT_EQ(bar.Max(), 100.0f);
  EXPECT_EQ(bar.ToolTipText(), "Current Sync Progress");
  EXPECT_EQ(bar.Place().top, 480);
  // The label lies at the same height as the progress bar, 480, and is visible while the bar is
  // still hidden.
  EXPECT_EQ(label.Place().top, bar.Place().top);
  EXPECT_EQ(label.Caption(), "Click to Sync");
  EXPECT_EQ(label.Alignment(), 2);
  EXPECT_TRUE(label.Visible());
  // This is set once loading has succeeded; a control whose application failed to load keeps 0.
  EXPECT_EQ(ControlProbe::FieldsPerTask(control), 18);
}

}  // namespace
}  // namespace ferrymark::control
