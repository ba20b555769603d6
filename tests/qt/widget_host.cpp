/*
 * Builds the fixture the widget tests share: a factory wired to the in-memory store, a visible
 * widget, and one log that takes both events and boxes. The constructor prepares the factory,
 * Create makes and shows the widget, and Sync adds the tasking and the click. The element
 * accessors and Seen look into the current widget, so they need Create or Sync to have run.
 */
#include "widget_host.h"

#include <gtest/gtest.h>

#include <QTest>

#include "ferrymark/outlook/objects.h"

namespace ferrymark::qt::testing {

void LoggedBoxes::ShowOk(const std::string& text) {
  log_.push_back("OK box");
  script_.ShowOk(text);
}

bool LoggedBoxes::AskYesNo(const std::string& text) {
  log_.push_back("YesNo box");
  return script_.AskYesNo(text);
}

// GoogleTest finds this overload by argument lookup and uses it to print a Shown when a comparison
// fails.
void PrintTo(const Shown& shown, std::ostream* out) {
  *out << "{button " << (shown.buttonEnabled ? "enabled" : "disabled") << ", bar "
       << (shown.barVisible ? "shown" : "hidden") << ", label '" << shown.caption << "' "
       << (shown.labelVisible ? "shown" : "hidden") << "}";
}

// Registration happens here and not in Create, so a test can still unregister a class before the
// widget exists.
WidgetHost::WidgetHost() {
  outlook::RegisterHelperClasses(factory);
  store.RegisterApplication(factory);
}

FerrymarkWidget& WidgetHost::Create() {
  widget = std::make_unique<FerrymarkWidget>(factory, locale, clock);
  widget->SetMessageBoxes(&loggedBoxes);
  // The log is connected before a test can add handlers of its own, so it records the GotError
  // text as the control raised it, ahead of later changes.
  QObject::connect(widget.get(), &FerrymarkWidget::StartSync,
                   [this] { events.push_back("StartSync"); });
  QObject::connect(widget.get(), &FerrymarkWidget::RanOnce,
                   [this] { events.push_back("RanOnce"); });
  QObject::connect(widget.get(), &FerrymarkWidget::GotError,
                   [this](QString& text) { events.push_back("GotError: " + text.toStdString()); });
  widget->show();
  // An ASSERT needs a function returning void, so a window that is not exposed is reported and the
  // test goes on.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
  return *widget;
}

FerrymarkWidget& WidgetHost::Sync(const std::string& tasking) {
  Create();
  widget->SetTasking(QString::fromStdString(tasking));
  QTest::mouseClick(&Button(), Qt::LeftButton);
  return *widget;
}

QPushButton& WidgetHost::Button() const {
  return *widget->findChild<QPushButton*>(QStringLiteral("cmdSync"));
}

QProgressBar& WidgetHost::Bar() const {
  return *widget->findChild<QProgressBar*>(QStringLiteral("SyncProgress"));
}

QLabel& WidgetHost::Label() const {
  return *widget->findChild<QLabel*>(QStringLiteral("lblCaption"));
}

Shown WidgetHost::Seen() const {
  // isVisibleTo asks whether the element would show if the widget did, so the result does not
  // depend on the window's own visibility.
  return {Button().isEnabled(), Bar().isVisibleTo(widget.get()), Label().isVisibleTo(widget.get()),
          Label().text().toStdString()};
}

}  // namespace ferrymark::qt::testing
