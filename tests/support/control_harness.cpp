/*
 * Implements the host side of the control tests: a container and message boxes that write down
 * what the control does, and a harness that wires them to a store and a factory. Recording comes
 * before any hook runs, so a hook already sees its own event in the list.
 */
#include "control_harness.h"

#include <gtest/gtest.h>

#include "ferrymark/outlook/objects.h"

namespace ferrymark::testing {

void RecordingContainer::RanOnce() {
  events.push_back("RanOnce");
  if (onRanOnce) onRanOnce();
}

void RecordingContainer::StartSync() {
  events.push_back("StartSync");
  if (onStartSync) onStartSync();
}

void RecordingContainer::GotError(std::string& Error) {
  events.push_back("GotError: " + Error);
  // The text is passed by reference, so this overwrites the caller's string; the record above has
  // to be made first to keep the original.
  Error = "changed by the host";
}

void ScriptedBoxes::ShowOk(const std::string& text) {
  shown.push_back("OK: " + text);
  if (whileOkIsOpen) whileOkIsOpen();
}

bool ScriptedBoxes::AskYesNo(const std::string& text) {
  shown.push_back("YesNo: " + text);
  // An empty script must be caught here, since front on an empty deque is undefined.
  if (answers.empty()) {
    ADD_FAILURE() << "unexpected prompt: " << text;
    return false;
  }
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

HostHarness::HostHarness() {
  outlook::RegisterHelperClasses(factory);
  store.RegisterApplication(factory);
}

control::Ferrymark& HostHarness::Create() {
  // The new control is built before the old one is destroyed. Container, boxes and view are
  // shared, so events and shown texts add up over several calls.
  control = std::make_unique<control::Ferrymark>(
      control::Ferrymark::Services{container, factory, boxes, locale, clock, &view});
  control->UserControl_InitProperties();
  return *control;
}

std::string HostHarness::Sync(const std::string& tasking) {
  // Create applies the new-instance defaults, so it has to run before Tasking is set.
  Create();
  control->SetTasking(tasking);
  control->cmdSync_Click();
  return control->Tasking();
}

}  // namespace ferrymark::testing
