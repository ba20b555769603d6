/*
 * Runs the control's life: it opens the Outlook session on construction, lets one click start a
 * sync pass, and closes the session in Ran or drops it in ReportError. The pass reaches the
 * control through PassHost, which works on the same members as the methods here. The view follows
 * the button, bar and label through observers. The persistent properties are set up, read and
 * written by the three UserControl property methods, which must agree on names and defaults.
 */
#include "ferrymark/control/ferrymark.h"

#include "control/pass_host.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/sync/sync_pass.h"

namespace ferrymark::control {
namespace {

constexpr const char* kRanFailedPrefix =
    "The following error occurred: \r\nOccurred During Procedure 'Ran': ";
constexpr const char* kProgressToolTip = "Current Sync Progress";
constexpr int kCentred = 2;

std::shared_ptr<Font> AsFont(const Variant& value) {
  auto font = std::dynamic_pointer_cast<Font>(value.ToObject());
  if (!font) throw Error(ErrorKind::TypeMismatch);
  return font;
}

}  // namespace

// PassHost reads the locale and clock out of services_ while it is being built, so services_ has
// to be initialised before it. The view is attached before UserControl_Initialize so that it hears
// of the changes made there, including those of a failed load.
Ferrymark::Ferrymark(Services services)
    : services_(services),
      passHost_(std::make_unique<PassHost>(*this)),
      cmdSync_(kCmdSyncPlacement, true, true),
      SyncProgress_(kSyncProgressPlacement, false, 0.0f, 100.0f, kProgressToolTip),
      lblCaption_(kLblCaptionPlacement, true, "Label1", kCentred) {
  AttachView();
  UserControl_Initialize();
}

// Defined here because deleting passHost_ needs the full PassHost type, which the public header
// does not show.
Ferrymark::~Ferrymark() = default;

void Ferrymark::AttachView() {
  View* view = services_.view;
  // Without a view the controls simply have no observers.
  if (view == nullptr) return;
  cmdSync_.SetObserver([this, view] { view->ButtonChanged(cmdSync_); });
  SyncProgress_.SetObserver([this, view] { view->ProgressChanged(SyncProgress_); });
  lblCaption_.SetObserver([this, view] { view->LabelChanged(lblCaption_); });
  // Hands the view the starting state, before any change has happened.
  view->ButtonChanged(cmdSync_);
  view->ProgressChanged(SyncProgress_);
  view->LabelChanged(lblCaption_);
}

void Ferrymark::UserControl_Initialize() {
  outlookLoadFailed_ = false;
  try {
    outlookApp_ = outlook::CreateApplication(services_.factory);
    outlookSession_ = outlookApp_->GetNamespace("MAPI");
    if (outlookSession_) outlookSession_->Logon();
    fieldsPerTask_ = exchange::kFieldsPerTask;
    taskText_ = Variant(std::string());
    lblCaption_.SetCaption("Click to Sync");
    lblCaption_.SetAlignment(kCentred);
    lblCaption_.SetVisible(true);
  } catch (const std::exception&) {
    // Releases whatever part of Outlook was already obtained. The flag set next is what PassHost
    // reports to the pass.
    ReportError(kLoadFailedMessage);
    outlookLoadFailed_ = true;
  }
}

void Ferrymark::Ran() {
  try {
    const auto helper = outlook::CreateMapiHelper(services_.factory);
    // The order matters: RanOnce is raised while the session is still open, and the session is
    // logged off before the application is let go. A failure in an early step skips the later
    // ones, and ReportError then drops both references without a logoff.
    helper->Cleanup();
    services_.container.Events().RanOnce();
    if (outlookSession_) {
      outlookSession_->Logoff();
      outlookSession_.reset();
    }
    outlookApp_.reset();
  } catch (const std::exception& failure) {
    ReportError(kRanFailedPrefix + std::string(failure.what()));
  }
}

// Traps nothing: a failure here reaches whoever called it.
void Ferrymark::ReportError(const std::string& text) {
  outlook::CreateMapiHelper(services_.factory)->Cleanup();
  // The event gets its own copy, so a handler that alters the text leaves the caller's string
  // alone. Handlers run before the button is disabled and the session dropped below.
  std::string copy = text;
  services_.container.Events().GotError(copy);
  cmdSync_.SetEnabled(false);
  outlookSession_.reset();
  outlookApp_.reset();
  SyncProgress_.SetVisible(false);
}

// Uses the pass's own item routines, so a direct call works with the same locale and clock as a
// sync.
void Ferrymark::UpdateTask(outlook::AppointmentItem& Appt, outlook::TaskItem& Tsk,
                           exchange::TaskPieces& TaskPieces, std::int32_t It,
                           exchange::sTask& Entry) {
  passHost_->Routines().UpdateTask(Appt, Tsk, TaskPieces, It, Entry);
}

void Ferrymark::Announce(std::string_view propertyName) {
  services_.container.PropertyChanged(propertyName);
}

void Ferrymark::SetBackColor(std::int32_t New_BackColor) {
  // As in the other setters, the value is stored before it is announced, so a container that reads
  // the property back at once sees the new one. Setting an equal value announces it too.
  backColor_ = New_BackColor;
  Announce("BackColor");
}

void Ferrymark::SetForeColor(std::int32_t New_ForeColor) {
  foreColor_ = New_ForeColor;
  Announce("ForeColor");
}

void Ferrymark::SetEnabled(bool New_Enabled) {
  enabled_ = New_Enabled;
  Announce("Enabled");
}

void Ferrymark::SetFont(std::shared_ptr<Font> New_Font) {
  font_ = std::move(New_Font);
  Announce("Font");
}

void Ferrymark::SetBackStyle(std::int16_t New_BackStyle) {
  backStyle_ = New_BackStyle;
  Announce("BackStyle");
}

void Ferrymark::SetBorderStyle(std::int16_t New_BorderStyle) {
  borderStyle_ = New_BorderStyle;
  Announce("BorderStyle");
}

void Ferrymark::SetTasking(const std::string& inTasks) {
  taskText_ = Variant(inTasks);
  Announce("Tasking");
}

std::string Ferrymark::Tasking() const {
  // The stored value may be a text or the Integer 0 from UserControl_InitProperties, so it is
  // converted on each read.
  return taskText_.ToText(services_.locale);
}

// Sets the members directly, without announcing them. The values match the defaults that
// UserControl_ReadProperties falls back on.
void Ferrymark::UserControl_InitProperties() {
  backColor_ = 0;
  foreColor_ = 0;
  enabled_ = false;
  font_ = services_.container.AmbientFont();
  backStyle_ = 0;
  borderStyle_ = 0;
  taskText_ = Variant(std::int16_t{0});
}

void Ferrymark::UserControl_ReadProperties(PropertyBag& PropBag) {
  const Variant zero(std::int16_t{0});
  backColor_ = PropBag.ReadProperty("BackColor", zero).ToInt32();
  foreColor_ = PropBag.ReadProperty("ForeColor", zero).ToInt32();
  enabled_ = PropBag.ReadProperty("Enabled", zero).ToBool();
  // A bag without a font yields the container's ambient one. If the stored value is no Font this
  // throws, with the three properties above already replaced and the rest untouched.
  font_ = AsFont(PropBag.ReadProperty("Font", Variant(services_.container.AmbientFont())));
  backStyle_ = PropBag.ReadProperty("BackStyle", zero).ToInt16();
  borderStyle_ = PropBag.ReadProperty("BorderStyle", zero).ToInt16();
  taskText_ = PropBag.ReadProperty("Tasking", zero);
}

void Ferrymark::UserControl_WriteProperties(PropertyBag& PropBag) {
  // These defaults mirror those in UserControl_ReadProperties; change both together, or a property
  // left out as default would come back different.
  const Variant zero(std::int16_t{0});
  PropBag.WriteProperty("BackColor", Variant(backColor_), zero);
  PropBag.WriteProperty("ForeColor", Variant(foreColor_), zero);
  PropBag.WriteProperty("Enabled", Variant(enabled_), zero);
  PropBag.WriteProperty("Font", Variant(std::shared_ptr<Object>(font_)),
                        Variant(std::shared_ptr<Object>(services_.container.AmbientFont())));
  PropBag.WriteProperty("BackStyle", Variant(backStyle_), zero);
  PropBag.WriteProperty("BorderStyle", Variant(borderStyle_), zero);
  PropBag.WriteProperty("Tasking", taskText_, zero);
}

void Ferrymark::cmdSync_Click() {
  // The pass, the error report and a failed load all disable the button, yet a click can still
  // arrive: some window systems send one from a disabled button, a host can post one, and a box's
  // message loop can deliver one during the pass. The session is never reopened, so such a click
  // does nothing.
  if (clicked_) return;
  // Set before the pass starts, so a click delivered while it runs returns above. It stays set
  // even if the pass throws.
  clicked_ = true;
  sync::RunSyncPass(*passHost_);
}

}  // namespace ferrymark::control
