/*
 * Checks the widget's persisted properties through Qt's property system, as a form designer would
 * use them: defaults, change signals, saving and loading through a property bag, and their lack of
 * effect on the screen. One table of non-default values feeds most of the tests, so a value that
 * is lost or reset shows up against its default. The last test covers the opposite direction, a
 * pass that changes Tasking itself without announcing it.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include "ferrymark/control/container.h"
#include "host_tasks.h"
#include "widget_host.h"

namespace ferrymark::qt {
namespace {

using testing::WidgetHost;

struct PropertyCase {
  const char* name;
  QVariant value;
};

// Sets the four attributes that ExpectSameValue compares, so the loss of one of them in a save is
// noticed.
QFont SomeFont() {
  QFont font(QStringLiteral("DejaVu Serif"));
  font.setPointSizeF(14.5);
  font.setBold(true);
  font.setItalic(true);
  return font;
}

// One value per persisted property, none of them its default.
std::vector<PropertyCase> NonDefaultValues() {
  // Property names are case-sensitive in Qt: "Enabled" and "Font" here are the control's own and
  // not QWidget's "enabled" and "font". The order matches the one in which WriteProperties is
  // expected to write its keys. A new persisted property needs a row here and a key in that test.
  return {{"BackColor", 0x0000FF},
          {"ForeColor", -1},
          {"Enabled", true},
          {"Font", SomeFont()},
          {"BackStyle", QVariant::fromValue<qint16>(1)},
          {"BorderStyle", QVariant::fromValue<qint16>(-2)},
          {"Tasking", QStringLiteral("1|first|2")}};
}

// Looks the notify signal up by the property's name, so one loop can cover properties with
// different signals. A property without such a signal gives a spy that counts nothing, and the
// caller's expected count of 1 then fails.
std::unique_ptr<QSignalSpy> NotifySpy(QObject& object, const char* property) {
  const QMetaObject& meta = *object.metaObject();
  const QMetaProperty found = meta.property(meta.indexOfProperty(property));
  return std::make_unique<QSignalSpy>(&object, found.notifySignal());
}

// Fonts are compared by what a form keeps of them.
void ExpectSameValue(const QVariant& actual, const QVariant& expected) {
  // QFont's own equality also covers attributes that are not compared here, so two fonts that
  // match in these four could still differ as a whole.
  if (expected.typeId() == QMetaType::QFont) {
    const QFont a = actual.value<QFont>();
    const QFont e = expected.value<QFont>();
    EXPECT_EQ(a.family(), e.family());
    EXPECT_EQ(a.pointSizeF(), e.pointSizeF());
    EXPECT_EQ(a.bold(), e.bold());
    EXPECT_EQ(a.italic(), e.italic());
  } else {
    EXPECT_EQ(actual, expected);
  }
}

TEST(WidgetProperties, GivenANewWidgetThenThePropertiesHoldTheirDefaults) {
  WidgetHost host;
  FerrymarkWidget& widget = host.Create();
  EXPECT_EQ(widget.property("BackColor"), QVariant(0));
  EXPECT_EQ(widget.property("ForeColor"), QVariant(0));
  EXPECT_EQ(widget.property("Enabled"), QVariant(false));
  EXPECT_EQ(widget.property("BackStyle"), QVariant::fromValue<qint16>(0));
  EXPECT_EQ(widget.property("BorderStyle"), QVariant::fromValue<qint16>(0));
  EXPECT_EQ(widget.property("Tasking"), QVariant(QStringLiteral("0")));
  EXPECT_EQ(widget.property("Font").value<QFont>().family(), widget.font().family())
      << "the ambient font";
}

TEST(WidgetProperties, WhenAPropertyIsPutThenTheContainerAndItsNotifySignalAreTold) {
  for (const PropertyCase& c : NonDefaultValues()) {
    SCOPED_TRACE(c.name);
    // A fresh widget for each property keeps the counts below down to a single put.
    WidgetHost host;
    FerrymarkWidget& widget = host.Create();
    QSignalSpy announced(&widget, &FerrymarkWidget::PropertyChanged);
    const auto notified = NotifySpy(widget, c.name);

    // setProperty returns false for a name the class does not declare and merely adds a dynamic
    // property, so this also catches a misspelt or removed property.
    ASSERT_TRUE(widget.setProperty(c.name, c.value));
    ExpectSameValue(widget.property(c.name), c.value);
    // The signal's argument is read next, which needs at least one recorded emission.
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), QString::fromLatin1(c.name));
    EXPECT_EQ(notified->count(), 1);
  }
}

TEST(WidgetProperties, GivenSavedPropertiesWhenAnotherWidgetLoadsThemThenAllSurvive) {
  WidgetHost host;
  FerrymarkWidget& saved = host.Create();
  for (const PropertyCase& c : NonDefaultValues()) saved.setProperty(c.name, c.value);
  control::MemoryPropertyBag bag;
  saved.WriteProperties(bag);

  std::vector<std::string> keys;
  for (const auto& written : bag.Writes()) keys.push_back(written.name);
  // The vectors are compared element by element, so the order of the writes counts as well as the
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"BackColor", "ForeColor", "Enabled", "Font",
                                            "BackStyle", "BorderStyle", "Tasking"}));

  // The second widget is built directly, without Create: it is neither shown nor logged, and has
  // its values from the bag alone.
  FerrymarkWidget loaded(host.factory, host.locale, host.clock);
  loaded.ReadProperties(bag);
  for (const PropertyCase& c : NonDefaultValues()) {
    SCOPED_TRACE(c.name);
    ExpectSameValue(loaded.property(c.name), c.value);
  }
}

TEST(WidgetProperties, GivenAnEmptyBagWhenItIsLoadedThenTheDefaultsReturn) {
  WidgetHost host;
  FerrymarkWidget& widget = host.Create();
  // Moving the properties off their defaults first shows that loading resets a missing key;
  // otherwise a load that did nothing would pass too.
  for (const PropertyCase& c : NonDefaultValues()) widget.setProperty(c.name, c.value);
  control::MemoryPropertyBag empty;
  widget.ReadProperties(empty);
  EXPECT_EQ(widget.property("BackColor"), QVariant(0));
  EXPECT_EQ(widget.property("Enabled"), QVariant(false));
  EXPECT_EQ(widget.property("BorderStyle"), QVariant::fromValue<qint16>(0));
  EXPECT_EQ(widget.property("Tasking"), QVariant(QStringLiteral("0")));
  EXPECT_EQ(widget.property("Font").value<QFont>().family(), widget.font().family());
}

TEST(WidgetProperties, WhenTheAppearancePropertiesChangeThenNothingOnScreenDoes) {
  WidgetHost host;
  FerrymarkWidget& widget = host.Create();
  const QImage before = widget.grab().toImage();
  const QFont widgetFont = widget.font();
  for (const PropertyCase& c : NonDefaultValues()) widget.setProperty(c.name, c.value);
  // The loop left Enabled true, so this put takes it back to false and the picture is compared
  // after both changes.
  widget.SetEnabled(false);

  // Images are compared pixel by pixel, so a changed colour, border or caption font would show.
  EXPECT_EQ(widget.grab().toImage(), before);
  EXPECT_EQ(widget.font(), widgetFont);
  EXPECT_TRUE(host.Button().isEnabled()) << "Enabled false leaves the button clickable";
}

// The container is told of the host's puts only: the result string a pass stores is not news
// to a form that saves the widget.
TEST(WidgetProperties, WhenAPassStoresItsResultThenNoChangeIsAnnounced) {
  WidgetHost host;
  FerrymarkWidget& widget = host.Create();
  const QString given =
      QString::fromStdString(ferrymark::testing::TaskString({ferrymark::testing::HostTask{}}));
  // The host's own put is announced, so it is made before the spies start to count.
  widget.SetTasking(given);
  QSignalSpy announced(&widget, &FerrymarkWidget::PropertyChanged);
  QSignalSpy taskingChanged(&widget, &FerrymarkWidget::TaskingChanged);
  QTest::mouseClick(&host.Button(), Qt::LeftButton);

  // Without this check the zero counts below would also hold for a pass that stored nothing.
  EXPECT_NE(widget.Tasking(), given) << "the pass stored its result";
  EXPECT_EQ(announced.count(), 0);
  EXPECT_EQ(taskingChanged.count(), 0);
}

}  // namespace
}  // namespace ferrymark::qt
