#pragma once

#include <cstdint>
#include <string>

#include "ferrymark/control/ferrymark.h"
#include "ferrymark/outlook/item_routines.h"
#include "ferrymark/sync/sync_host.h"

namespace ferrymark::control {

// What a sync pass needs of the control, answered from the control's own members. Kept out of
// the control's header so that an embedder sees neither the pass nor the item routines.
class Ferrymark::PassHost final : public sync::SyncHost {
 public:
  explicit PassHost(Ferrymark& control)
      : control_(control), routines_(control.services_.locale, control.services_.clock) {}

  bool OutlookLoadFailed() const override { return control_.OutlookLoadFailed(); }
  void RaiseStartSync() override;
  outlook::Application& OutlookApplication() override;
  std::int16_t FieldsPerTask() const override { return control_.fieldsPerTask_; }

  std::string Tasking() const override { return control_.Tasking(); }
  void StoreResultString(std::string resultString) override;
  void SetPassText(std::string text) override { control_.passText_ = std::move(text); }
  const std::string& PassText() const override { return control_.passText_; }

  CommandButton& cmdSync() override { return control_.cmdSync_; }
  ProgressBar& SyncProgress() override { return control_.SyncProgress_; }
  Label& lblCaption() override { return control_.lblCaption_; }

  void ShowOk(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void Ran() override { control_.Ran(); }
  void ReportError(const std::string& text) override { control_.ReportError(text); }

  const ObjectFactory& Factory() const override { return control_.services_.factory; }
  const outlook::ItemRoutines& Routines() const override { return routines_; }

 private:
  Ferrymark& control_;
  outlook::ItemRoutines routines_;
};

}  // namespace ferrymark::control
