// Saves pictures of the widget, idle, during a pass and after it, into a folder:
//   widget-screenshots DIR
// Run it headless with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <cstdio>

#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/qt/ferrymark_widget.h"
#include "ferrymark/stores/memory/store.h"

namespace {

bool Save(QWidget& widget, const QDir& folder, const char* name) {
  const QString file = folder.filePath(QString::fromLatin1(name));
  if (widget.grab().save(file, "PNG")) return true;
  std::fprintf(stderr, "widget-screenshots: cannot write %s\n", qPrintable(file));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: widget-screenshots DIR\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));

  const ferrymark::FixedClock clock(ferrymark::DateTime::At(2008, 3, 1, 10, 15));
  const ferrymark::Locale locale("en_US");
  ferrymark::stores::memory::Store store(clock, locale);
  ferrymark::ObjectFactory factory;
  ferrymark::outlook::RegisterHelperClasses(factory);
  store.RegisterApplication(factory);

  ferrymark::qt::FerrymarkWidget widget(factory, locale, clock);
  widget.show();
  QApplication::processEvents();
  bool saved = Save(widget, folder, "widget-idle.png");

  widget.SetTasking(QStringLiteral(
      "1|Call supplier|1|||0||3/1/2008|3/5/2008||||||2/28/2008|0|0|3/1/2008 10:00:00 AM|"
      "2|Draft the report|1|||40||3/1/2008|||||||2/28/2008|1|0|3/1/2008 10:00:00 AM"));
  // RanOnce arrives while the bar shows 75: the middle of the pass as a user sees it.
  QObject::connect(&widget, &ferrymark::qt::FerrymarkWidget::RanOnce, &widget,
                   [&] { saved = Save(widget, folder, "widget-during-pass.png") && saved; });
  widget.findChild<QPushButton*>(QStringLiteral("cmdSync"))->click();
  QApplication::processEvents();
  saved = Save(widget, folder, "widget-after-pass.png") && saved;
  return saved ? 0 : 1;
}
