/*
 * Hosts control::Ferrymark in a Qt widget. The nested Site creates the button, bar and label, then
 * the control, and hands itself over as the control's container, event sink and view, and as its
 * message boxes. A click goes into the control; what comes back is state for the child widgets,
 * signals on the outer widget, or a box to show. The outer widget's properties keep no values of
 * their own but pass through to the control. Construction order matters: child widgets first, then
 * the control, then its initial properties and the fixed size.
 */
#include "ferrymark/qt/ferrymark_widget.h"

#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "ferrymark/control/container.h"
#include "ferrymark/control/ferrymark.h"
#include "ferrymark/control/view.h"
#include "qt/fonts.h"
#include "qt/modal_boxes.h"
#include "qt/twips.h"

// Resources of a static library are registered by hand, outside any namespace.
static void RegisterFerrymarkResources() {
  Q_INIT_RESOURCE(ferrymark_qt);
}

namespace ferrymark::qt {
namespace {

const QSize kPictureSize(100, 24);

// Values other than 1 and 2 align left.
Qt::Alignment QtAlignment(int alignment) {
  switch (alignment) {
    case 1:
      return Qt::AlignRight | Qt::AlignVCenter;
    case 2:
      return Qt::AlignCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// The bar shows whole steps; fractions below the next one change nothing on screen.
int ShownValue(float value) {
  return static_cast<int>(std::floor(value));
}

QPalette WhiteBackground(QPalette palette) {
  palette.setColor(QPalette::Window, Qt::white);
  return palette;
}

// The style hint lets Qt pick another sans serif face where this family is not installed.
QFont CaptionFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(9.75);
  return font;
}

}  // namespace

// Where the control meets Qt: its container, its event sink, its view and its boxes.
class FerrymarkWidget::Site final : public control::Container,
                                    public control::FerrymarkEvents,
                                    public control::View,
                                    public control::MessageBoxes {
 public:
  Site(FerrymarkWidget& widget, const ObjectFactory& factory, const Locale& locale,
       const Clock& clock);

  // Usable only once the constructor is done: control_ is still null while the control under
  // construction calls back into this class.
  control::Ferrymark& Control() { return *control_; }
  // The pointer is not owned and must stay valid while it is set. Null brings back the modal
  // boxes.
  void SetOverride(control::MessageBoxes* boxes) { overrideBoxes_ = boxes; }
  // The rectangle around button and bar; the label does not count towards the widget's size.
  QRect Extent() const { return cmdSync_->geometry() | SyncProgress_->geometry(); }

  // Container
  std::shared_ptr<control::Font> AmbientFont() override { return ToControlFont(widget_.font()); }
  void PropertyChanged(std::string_view propertyName) override;
  control::FerrymarkEvents& Events() override { return *this; }

  // FerrymarkEvents
  void RanOnce() override { emit widget_.RanOnce(); }
  void StartSync() override { emit widget_.StartSync(); }
  void GotError(std::string& Error) override {
    QString text = QString::fromStdString(Error);
    emit widget_.GotError(text);
  }

  // View
  void ButtonChanged(const CommandButton& cmdSync) override;
  void ProgressChanged(const ProgressBar& SyncProgress) override;
  void LabelChanged(const Label& lblCaption) override;

  // MessageBoxes
  void ShowOk(const std::string& text) override { Boxes().ShowOk(text); }
  bool AskYesNo(const std::string& text) override { return Boxes().AskYesNo(text); }

 private:
  // Chosen anew for each message, so a changed override takes effect with the next box.
  control::MessageBoxes& Boxes() { return overrideBoxes_ ? *overrideBoxes_ : modalBoxes_; }
  void Place(QWidget& child, const Placement& place);

  FerrymarkWidget& widget_;
  // The three children belong to the widget as their Qt parent. It deletes them after its own
  // members, Site among them, so these pointers hold for Site's whole life.
  QPushButton* cmdSync_;
  QProgressBar* SyncProgress_;
  QLabel* lblCaption_;
  ModalBoxes modalBoxes_;
  control::MessageBoxes* overrideBoxes_ = nullptr;
  // Declared last so that it is destroyed first, while the boxes and the other members still
  // exist.
  std::unique_ptr<control::Ferrymark> control_;
};

FerrymarkWidget::Site::Site(FerrymarkWidget& widget, const ObjectFactory& factory,
                            const Locale& locale, const Clock& clock)
    : widget_(widget),
      cmdSync_(new QPushButton(&widget)),
      SyncProgress_(new QProgressBar(&widget)),
      lblCaption_(new QLabel(&widget)),
      modalBoxes_(&widget) {
  cmdSync_->setObjectName(QStringLiteral("cmdSync"));
  cmdSync_->setIcon(QIcon(QStringLiteral(":/ferrymark/sync_button.png")));
  cmdSync_->setIconSize(kPictureSize);
  Place(*cmdSync_, control::kCmdSyncPlacement);
  // Site is no QObject, so the widget serves as the connection's context. The lambda reads
  // control_ at the click, which is why it can be connected before the control exists.
  QObject::connect(cmdSync_, &QPushButton::clicked, &widget, [this] { control_->cmdSync_Click(); });

  SyncProgress_->setObjectName(QStringLiteral("SyncProgress"));
  SyncProgress_->setTextVisible(false);
  Place(*SyncProgress_, control::kSyncProgressPlacement);

  lblCaption_->setObjectName(QStringLiteral("lblCaption"));
  // A label normally lets its parent show through; filling its background makes the white palette
  // below take effect.
  lblCaption_->setAutoFillBackground(true);
  lblCaption_->setPalette(WhiteBackground(lblCaption_->palette()));
  lblCaption_->setFont(CaptionFont());
  Place(*lblCaption_, control::kLblCaptionPlacement);

  // Last: the control reports its elements' state, and may raise GotError, while it is made.
  control_ = std::make_unique<control::Ferrymark>(
      control::Ferrymark::Services{*this, factory, *this, locale, clock, this});
}

void FerrymarkWidget::Site::Place(QWidget& child, const Placement& place) {
  // Pixels are worked out once, while Site is being built, from the widget's logical DPI on each
  // axis.
  child.setGeometry(PixelRect(place, widget_.logicalDpiX(), widget_.logicalDpiY()));
}

// Each announced property has a NOTIFY signal of the same name; emitting it after the
// container's own notification keeps the order a form relies on.
void FerrymarkWidget::Site::PropertyChanged(std::string_view propertyName) {
  // The copy supplies the terminating NUL that indexOfProperty needs and a string_view may lack.
  const QByteArray name(propertyName.data(), static_cast<qsizetype>(propertyName.size()));
  emit widget_.PropertyChanged(QString::fromUtf8(name));
  const QMetaObject& meta = *widget_.metaObject();
  const int index = meta.indexOfProperty(name.constData());
  // A name that is no Qt property, or one without a NOTIFY signal, gets only the general
  // PropertyChanged signal.
  if (index >= 0 && meta.property(index).hasNotifySignal()) {
    // The direct call emits the signal before this method returns. No arguments are passed, so it
    // suits signals without parameters.
    meta.property(index).notifySignal().invoke(&widget_, Qt::DirectConnection);
  }
}

void FerrymarkWidget::Site::ButtonChanged(const CommandButton& cmdSync) {
  cmdSync_->setVisible(cmdSync.Visible());
  cmdSync_->setEnabled(cmdSync.Enabled());
}

// The pass holds the event loop, so only what paints at once shows while it runs. QProgressBar
// repaints at once when the change is visible and otherwise waits; fractions of a whole step
// (the closing climb moves by half steps) are not passed on at all.
void FerrymarkWidget::Site::ProgressChanged(const ProgressBar& SyncProgress) {
  SyncProgress_->setToolTip(QString::fromStdString(SyncProgress.ToolTipText()));
  // The range goes before the value, because QProgressBar ignores a value outside its current
  // range.
  SyncProgress_->setRange(ShownValue(SyncProgress.Min()), ShownValue(SyncProgress.Max()));
  SyncProgress_->setVisible(SyncProgress.Visible());
  // A step from 99 to 99.5 still floors to 99, so the bar is left alone.
  const int shown = ShownValue(SyncProgress.Value());
  if (shown != SyncProgress_->value()) SyncProgress_->setValue(shown);
}

void FerrymarkWidget::Site::LabelChanged(const Label& lblCaption) {
  lblCaption_->setText(QString::fromStdString(lblCaption.Caption()));
  lblCaption_->setAlignment(QtAlignment(lblCaption.Alignment()));
  lblCaption_->setVisible(lblCaption.Visible());
}

FerrymarkWidget::FerrymarkWidget(const ObjectFactory& factory, const Locale& locale,
                                 const Clock& clock, QWidget* parent)
    : QWidget(parent) {
  // Must come before Site is made, since its constructor names the button's icon by resource path.
  RegisterFerrymarkResources();
  setAutoFillBackground(true);
  setPalette(WhiteBackground(palette()));
  // site_ is null until this assignment is done, so a handler that runs while the control is being
  // made must not call the widget's Control().
  site_ = std::make_unique<Site>(*this, factory, locale, clock);
  // By now site_ is set, so a notification raised from here can read the properties back through
  // the widget.
  site_->Control().UserControl_InitProperties();
  // sizeHint measures the placed children through site_, so it cannot be called earlier.
  setFixedSize(sizeHint());
}

// Defined here, where Site is a complete type, as the unique_ptr that holds it requires.
FerrymarkWidget::~FerrymarkWidget() = default;

QSize FerrymarkWidget::sizeHint() const {
  const QRect extent = site_->Extent();
  // QRect::right() is left + width - 1, hence the added 1: a child at 0 with width 200 has right()
  // 199 and needs 200 pixels.
  return {extent.right() + 1, extent.bottom() + 1};
}

control::Ferrymark& FerrymarkWidget::Control() {
  return site_->Control();
}
const control::Ferrymark& FerrymarkWidget::Control() const {
  return site_->Control();
}
bool FerrymarkWidget::OutlookLoadFailed() const {
  return Control().OutlookLoadFailed();
}
void FerrymarkWidget::SetMessageBoxes(control::MessageBoxes* boxes) {
  site_->SetOverride(boxes);
}

// The constructor has already run UserControl_InitProperties, so the bag is read over an
// initialised control.
void FerrymarkWidget::ReadProperties(control::PropertyBag& bag) {
  Control().UserControl_ReadProperties(bag);
}

void FerrymarkWidget::WriteProperties(control::PropertyBag& bag) {
  Control().UserControl_WriteProperties(bag);
}

int FerrymarkWidget::BackColor() const {
  return Control().BackColor();
}
void FerrymarkWidget::SetBackColor(int New_BackColor) {
  Control().SetBackColor(New_BackColor);
}
int FerrymarkWidget::ForeColor() const {
  return Control().ForeColor();
}
void FerrymarkWidget::SetForeColor(int New_ForeColor) {
  Control().SetForeColor(New_ForeColor);
}
bool FerrymarkWidget::Enabled() const {
  return Control().Enabled();
}
// Goes to the control, not to QWidget::setEnabled; the button follows when the control reports it
// through ButtonChanged.
void FerrymarkWidget::SetEnabled(bool New_Enabled) {
  Control().SetEnabled(New_Enabled);
}
qint16 FerrymarkWidget::BackStyle() const {
  return Control().BackStyle();
}
void FerrymarkWidget::SetBackStyle(qint16 New_BackStyle) {
  Control().SetBackStyle(New_BackStyle);
}
qint16 FerrymarkWidget::BorderStyle() const {
  return Control().BorderStyle();
}
void FerrymarkWidget::SetBorderStyle(qint16 New_BorderStyle) {
  Control().SetBorderStyle(New_BorderStyle);
}

QFont FerrymarkWidget::Font() const {
  const auto& stored = Control().GetFont();
  // Until the control holds a font, the widget's own font stands in.
  return stored ? ToQFont(*stored) : font();
}

void FerrymarkWidget::SetFont(const QFont& New_Font) {
  // The conversion makes a new font object on each call, so the control never shares one with the
  // caller.
  Control().SetFont(ToControlFont(New_Font));
}

QString FerrymarkWidget::Tasking() const {
  return QString::fromStdString(Control().Tasking());
}

void FerrymarkWidget::SetTasking(const QString& New_Tasking) {
  Control().SetTasking(New_Tasking.toStdString());
}

}  // namespace ferrymark::qt
