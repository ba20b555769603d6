#pragma once

#include <string>
#include <vector>

#include "ferrymark/control/view.h"

namespace ferrymark::control {

// A view without a screen: keeps what a screen would have shown, in order.
class HeadlessView final : public View {
 public:
  void ButtonChanged(const CommandButton& cmdSync) override;
  void ProgressChanged(const ProgressBar& SyncProgress) override;
  void LabelChanged(const Label& lblCaption) override;

  // Every value the bar showed, in order.
  const std::vector<float>& ProgressValues() const { return progressValues_; }
  // One line per change of visibility, caption or enabled state, e.g. "bar shown",
  // "label 'Sync Complete' shown", "button disabled".
  const std::vector<std::string>& Changes() const { return changes_; }

 private:
  struct Seen {
    bool buttonEnabled = true;
    bool buttonVisible = true;
    bool barVisible = false;
    float barValue = 0.0f;
    bool labelVisible = false;
    std::string caption;
  } seen_;
  std::vector<float> progressValues_;
  std::vector<std::string> changes_;
};

}  // namespace ferrymark::control
