#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <memory>

namespace ferrymark {
class Clock;
class Locale;
class ObjectFactory;
namespace control {
class Ferrymark;
class MessageBoxes;
class PropertyBag;
}  // namespace control
}  // namespace ferrymark

namespace ferrymark::qt {

// The Ferrymark control as a Qt widget: a picture button, a progress bar and a caption label at
// the control's places, modal message boxes, and the control's events and persisted properties
// as signals and Qt properties.
//
// Everything runs on the GUI thread. The events are emitted synchronously while the control
// waits: connect them directly (GotError passes a reference, which a queued connection cannot).
//
// The persisted properties are stored and saved, and change nothing on screen. Their NOTIFY
// signals follow the control's announcements: the result string a pass stores in Tasking is not
// announced, so TaskingChanged does not fire for it; the host reads it on RanOnce.
class FerrymarkWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int BackColor READ BackColor WRITE SetBackColor NOTIFY BackColorChanged)
  Q_PROPERTY(int ForeColor READ ForeColor WRITE SetForeColor NOTIFY ForeColorChanged)
  // Not QWidget's "enabled": a stored flag that enables nothing.
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled NOTIFY EnabledChanged)
  // Not QWidget's "font": a stored font that nothing is drawn with.
  Q_PROPERTY(QFont Font READ Font WRITE SetFont NOTIFY FontChanged)
  Q_PROPERTY(qint16 BackStyle READ BackStyle WRITE SetBackStyle NOTIFY BackStyleChanged)
  Q_PROPERTY(qint16 BorderStyle READ BorderStyle WRITE SetBorderStyle NOTIFY BorderStyleChanged)
  Q_PROPERTY(QString Tasking READ Tasking WRITE SetTasking NOTIFY TaskingChanged)

 public:
  // Creates the control, whose load step opens the session through the factory's
  // "Outlook.Application", then applies the new-instance defaults. The factory, locale and clock
  // must outlive the widget. A failed load is reported through GotError before any handler can be
  // connected; OutlookLoadFailed() tells it afterwards.
  FerrymarkWidget(const ObjectFactory& factory, const Locale& locale, const Clock& clock,
                  QWidget* parent = nullptr);
  ~FerrymarkWidget() override;

  int BackColor() const;
  void SetBackColor(int New_BackColor);
  int ForeColor() const;
  void SetForeColor(int New_ForeColor);
  bool Enabled() const;
  void SetEnabled(bool New_Enabled);
  QFont Font() const;
  void SetFont(const QFont& New_Font);
  qint16 BackStyle() const;
  void SetBackStyle(qint16 New_BackStyle);
  qint16 BorderStyle() const;
  void SetBorderStyle(qint16 New_BorderStyle);
  QString Tasking() const;
  void SetTasking(const QString& New_Tasking);

  // Loading and saving through a form's property bag; the defaults are the new-instance ones,
  // the font's default being this widget's font.
  void ReadProperties(control::PropertyBag& bag);
  void WriteProperties(control::PropertyBag& bag);

  // Answers the boxes from elsewhere instead of showing modal Qt boxes; nullptr restores them.
  void SetMessageBoxes(control::MessageBoxes* boxes);

  bool OutlookLoadFailed() const;
  control::Ferrymark& Control();
  const control::Ferrymark& Control() const;

  QSize sizeHint() const override;

 signals:
  void RanOnce();
  void StartSync();
  // The handler may change the text; the control never sees the change.
  void GotError(QString& Error);
  // The container's property-changed notification: the saved copy is out of date.
  void PropertyChanged(const QString& propertyName);

  void BackColorChanged();
  void ForeColorChanged();
  void EnabledChanged();
  void FontChanged();
  void BackStyleChanged();
  void BorderStyleChanged();
  void TaskingChanged();

 private:
  class Site;
  std::unique_ptr<Site> site_;
};

}  // namespace ferrymark::qt
