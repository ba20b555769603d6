#pragma once

#include <cstdint>
#include <string>

#include "ferrymark/control/ferrymark.h"

namespace ferrymark::control {

// What the control holds and a host never reads directly: its three visual elements (a host
// sees them through its view), the task text as stored, the text of the running pass, the
// fields a task and the session objects. For the tests only; not installed.
struct ControlProbe {
  static const CommandButton& cmdSyncState(const Ferrymark& control) { return control.cmdSync_; }
  static const ProgressBar& SyncProgressState(const Ferrymark& control) {
    return control.SyncProgress_;
  }
  static const Label& lblCaptionState(const Ferrymark& control) { return control.lblCaption_; }
  static std::int16_t FieldsPerTask(const Ferrymark& control) { return control.fieldsPerTask_; }
  static const Variant& TaskText(const Ferrymark& control) { return control.taskText_; }
  static const std::string& PassText(const Ferrymark& control) { return control.passText_; }
  static bool HoldsOutlookSession(const Ferrymark& control) {
    return control.outlookSession_ != nullptr;
  }
  static bool HoldsOutlookApp(const Ferrymark& control) { return control.outlookApp_ != nullptr; }
};

}  // namespace ferrymark::control
