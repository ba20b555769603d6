#pragma once

#include <cstdint>
#include <string>

#include "ferrymark/outlook/item_routines.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/controls.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"

namespace ferrymark::sync {

// What a sync pass needs of the control that runs it: its members, its visual elements, its
// boxes and its session routines.
class SyncHost {
 public:
  virtual ~SyncHost() = default;

  virtual bool OutlookLoadFailed() const = 0;
  virtual void RaiseStartSync() = 0;
  // "Object required" when the control holds no application.
  virtual outlook::Application& OutlookApplication() = 0;
  virtual std::int16_t FieldsPerTask() const = 0;

  // TaskText converted to text.
  virtual std::string Tasking() const = 0;
  // Replaces TaskText with the result string without telling the container.
  virtual void StoreResultString(std::string resultString) = 0;
  virtual void SetPassText(std::string text) = 0;
  virtual const std::string& PassText() const = 0;

  virtual CommandButton& cmdSync() = 0;
  virtual ProgressBar& SyncProgress() = 0;
  virtual Label& lblCaption() = 0;

  virtual void ShowOk(const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void Ran() = 0;
  virtual void ReportError(const std::string& text) = 0;

  virtual const ObjectFactory& Factory() const = 0;
  virtual const outlook::ItemRoutines& Routines() const = 0;
};

}  // namespace ferrymark::sync
