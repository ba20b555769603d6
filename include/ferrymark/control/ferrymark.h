#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrymark/control/container.h"
#include "ferrymark/control/font.h"
#include "ferrymark/control/message_boxes.h"
#include "ferrymark/control/view.h"
#include "ferrymark/exchange/task_record.h"
#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/controls.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/platform/variant.h"

namespace ferrymark::control {

// The task-sync control. Creating it opens the groupware session; one press of its button runs
// one sync pass, after which the button stays disabled.
class Ferrymark final {
 public:
  // What the front end wires into a control. Everything must outlive the control.
  struct Services {
    Container& container;
    const ObjectFactory& factory;
    MessageBoxes& boxes;
    const Locale& locale;
    const Clock& clock;
    View* view = nullptr;
  };

  // Creation: the load step runs here, so a failure to start the session is reported through
  // GotError before the constructor returns.
  explicit Ferrymark(Services services);
  ~Ferrymark();
  Ferrymark(const Ferrymark&) = delete;
  Ferrymark& operator=(const Ferrymark&) = delete;

  // _Ferrymark, in the order of the interface.
  void UpdateTask(outlook::AppointmentItem& Appt, outlook::TaskItem& Tsk,
                  exchange::TaskPieces& TaskPieces, std::int32_t It, exchange::sTask& Entry);
  std::int32_t BackColor() const { return backColor_; }
  void SetBackColor(std::int32_t New_BackColor);
  std::int32_t ForeColor() const { return foreColor_; }
  void SetForeColor(std::int32_t New_ForeColor);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool New_Enabled);
  const std::shared_ptr<Font>& GetFont() const { return font_; }
  void SetFont(std::shared_ptr<Font> New_Font);
  std::int16_t BackStyle() const { return backStyle_; }
  void SetBackStyle(std::int16_t New_BackStyle);
  std::int16_t BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(std::int16_t New_BorderStyle);
  void Refresh() {}
  // Stores the text and announces "Tasking"; the put of Tasking is the same operation.
  void SetTasking(const std::string& inTasks);
  std::string Tasking() const;

  // Container notifications.
  void UserControl_InitProperties();
  void UserControl_ReadProperties(PropertyBag& PropBag);
  void UserControl_WriteProperties(PropertyBag& PropBag);

  // The user pressed the button: runs a sync pass to its end. Only the first click of the
  // control's life does anything: one control runs at most one pass.
  void cmdSync_Click();

  // Whether the load step failed to start the session; a front end tells its user so.
  bool OutlookLoadFailed() const { return outlookLoadFailed_; }

 private:
  // The control as the sync pass sees it; private to the control's sources.
  class PassHost;
  // The tests' reading of the members below, which hosts see only through the view and the
  // properties; defined with the tests.
  friend struct ControlProbe;

  void UserControl_Initialize();
  void Announce(std::string_view propertyName);
  void AttachView();
  void Ran();
  void ReportError(const std::string& text);

  Services services_;
  std::unique_ptr<PassHost> passHost_;

  Variant taskText_;
  std::string passText_;
  std::int16_t fieldsPerTask_ = 0;
  std::shared_ptr<outlook::Application> outlookApp_;
  std::shared_ptr<outlook::Namespace> outlookSession_;
  bool outlookLoadFailed_ = false;
  bool clicked_ = false;

  std::int32_t backColor_ = 0;
  std::int32_t foreColor_ = 0;
  bool enabled_ = false;
  std::shared_ptr<Font> font_;
  std::int16_t backStyle_ = 0;
  std::int16_t borderStyle_ = 0;

  CommandButton cmdSync_;
  ProgressBar SyncProgress_;
  Label lblCaption_;
};

// What GotError carries when the load step could not open the session.
inline constexpr const char* kLoadFailedMessage =
    "An Error Occurred While Trying To Load Outlook!\r\nIs it installed properly?";

// Places and sizes of the visual elements, in twips.
inline constexpr Placement kCmdSyncPlacement{0, 0, 1695, 375};
inline constexpr Placement kSyncProgressPlacement{0, 480, 1695, 375};
inline constexpr Placement kLblCaptionPlacement{0, 480, 1695, 375};
inline constexpr unsigned kBackgroundColor = 0x00FFFFFF;

}  // namespace ferrymark::control
