/*
 * Answers a sync pass's requests from the control's own services and members, keeping no copy of
 * them.
 */
#include "control/pass_host.h"

#include "ferrymark/platform/error.h"

namespace ferrymark::control {

void Ferrymark::PassHost::RaiseStartSync() {
  control_.services_.container.Events().StartSync();
}

outlook::Application& Ferrymark::PassHost::OutlookApplication() {
  // Ran and ReportError both release the application, so a request after either one fails here.
  if (!control_.outlookApp_) throw Error(ErrorKind::ObjectRequired);
  return *control_.outlookApp_;
}

void Ferrymark::PassHost::StoreResultString(std::string resultString) {
  // Replaces the Tasking value without announcing a property change.
  control_.taskText_ = Variant(std::move(resultString));
}

void Ferrymark::PassHost::ShowOk(const std::string& text) {
  control_.services_.boxes.ShowOk(text);
}

bool Ferrymark::PassHost::AskYesNo(const std::string& text) {
  return control_.services_.boxes.AskYesNo(text);
}

}  // namespace ferrymark::control
