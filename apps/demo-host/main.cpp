// The demo host: a task list with the Ferrymark control beside it.
//   demo-host [--store DIR|URL] [--task-file FILE] [--locale NAME] [--screenshot FILE]
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "ferrymark/exchange/task_file.h"
#include "ferrymark/exchange/task_record.h"
#include "ferrymark/platform/error.h"
#include "host_window.h"
#include "store_access.h"

namespace {

using ferrymark::demo::HostRow;
namespace field = ferrymark::exchange::field;
namespace fs = std::filesystem;

// Beside the store's default folder, in a folder of the demo host's own.
fs::path DefaultTaskFile() {
  // With the store in $XDG_DATA_HOME/ferrymark this gives
  // $XDG_DATA_HOME/ferrymark-demo-host/tasks.txt.
  return ferrymark::stores::vdir::DefaultStoreFolder().parent_path() / "ferrymark-demo-host" /
         "tasks.txt";
}

// A few tasks to start from, dated around today so that they read well in any locale.
std::vector<HostRow> SampleRows(const ferrymark::Locale& locale, const ferrymark::Clock& clock) {
  // Read once, so that all rows are dated from the same moment even when midnight passes
  // meanwhile.
  const auto now = clock.Now();
  // Counts in days of 86400 seconds from the start of today: day(2) is the day after tomorrow,
  // day(-1) yesterday. The 64-bit factor keeps the product from being computed in int.
  const auto day = [&](int offset) {
    return locale.Render(
        ferrymark::DateTime::FromSeconds(now.DatePart().Seconds() + offset * std::int64_t{86400}));
  };
  struct Sample {
    const char* id;
    const char* title;
    const char* priority;
    int due;  // days from today; 0 for no due date
    const char* recurrence;
    const char* percent;
    const char* status;
    const char* firm;
    const char* personal;
  };
  // The values are the host's codes, not words. Task 104 has priority "0" (low), is due in 14
  // days, has status "3" (waiting) and is private; the recurrence "2" of task 103 means weekly.
  const Sample samples[] = {
      {"101", "Call supplier about the spring order", "2", 2, "", "0", "0", "1", "0"},
      {"102", "Draft the quarterly report", "1", 0, "", "40", "1", "0", "0"},
      {"103", "Team meeting", "1", 1, "2", "0", "0", "0", "0"},
      {"104", "Renew the office lease", "0", 14, "", "0", "3", "0", "1"},
  };
  std::vector<HostRow> rows;
  for (const Sample& sample : samples) {
    HostRow row;
    row[field::t_ID] = sample.id;
    row[field::title] = sample.title;
    row[field::p_ID] = sample.priority;
    row[field::PC] = sample.percent;
    row[field::s_Date] = day(-1);
    // Offset 0 stands for no due date, so a sample cannot be due today.
    row[field::d_Date] = sample.due == 0 ? "" : day(sample.due);
    row[field::r_ID] = sample.recurrence;
    row[field::ft_Date] = sample.firm;
    row[field::c_Date] = day(-3);
    row[field::stat] = sample.status;
    row[field::sen] = sample.personal;
    // An hour back and with its time of day, so an edit, which TakeEdit stamps with the current
    // time, makes the task newer than its sample state.
    row[field::mod_Time] = locale.Render(ferrymark::DateTime::FromSeconds(now.Seconds() - 3600));
    rows.push_back(row);
  }
  return rows;
}

// Unattended, any box that appears takes its default answer, so a screenshot run cannot hang.
void AnswerBoxesWithTheirDefault(QObject* owner) {
  // The timer belongs to the owner and ends with it. Polling works while a box is open because a
  // modal box runs an event loop of its own, in which timers still fire.
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (box->defaultButton() != nullptr) box->defaultButton()->click();
    }
  });
  timer->start(50);
}

// Only schedules the work: the zero timer fires once main has entered the event loop, since quit()
// and exit() have no effect before that. The window is captured by reference and must outlive the
// loop; the file name is copied because this function has returned by then.
void TakeScreenshotAfterSync(ferrymark::demo::HostWindow& window, const QString& file) {
  AnswerBoxesWithTheirDefault(&window);
  QTimer::singleShot(0, &window, [&window, file] {
    // The button is looked up by its object name, so the control must have a child button called
    // "cmdSync".
    window.Control().findChild<QPushButton*>(QStringLiteral("cmdSync"))->click();
    // Lets pending layout and paint events run, so that the picture shows the list after the sync.
    QApplication::processEvents();
    if (!window.grab().save(file, "PNG")) {
      std::fprintf(stderr, "demo-host: cannot write %s\n", qPrintable(file));
      // Makes exec() return 1, which main passes on as the exit status.
      QApplication::exit(1);
      return;
    }
    QApplication::quit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ferrymark demo host"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("A task list that syncs through Ferrymark."));
  parser.addHelpOption();
  const QCommandLineOption storeOption(
      QStringLiteral("store"),
      QStringLiteral("The store folder (default $XDG_DATA_HOME/ferrymark), or a CalDAV server's "
                     "http:// or https:// URL (password from FERRYMARK_PASSWORD or ~/.netrc)."),
      QStringLiteral("DIR|URL"));
  const QCommandLineOption localeOption(QStringLiteral("locale"),
                                        QStringLiteral("The locale for dates, e.g. de_DE."),
                                        QStringLiteral("NAME"));
  const QCommandLineOption screenshotOption(
      QStringLiteral("screenshot"),
      QStringLiteral("Sync once, save a picture of the window to FILE and exit."),
      QStringLiteral("FILE"));
  const QCommandLineOption taskFileOption(
      QStringLiteral("task-file"),
      QStringLiteral("The task list, kept between runs (default "
                     "$XDG_DATA_HOME/ferrymark-demo-host/tasks.txt)."),
      QStringLiteral("FILE"));
  parser.addOptions({storeOption, taskFileOption, localeOption, screenshotOption});
  // Ends the program itself on --help or an unknown option, so nothing below runs then and no
  // store or task file is touched.
  parser.process(app);

  try {
    const std::string localeName = parser.value(localeOption).toStdString();
    // An empty name is passed as no name, which leaves the choice to the environment. The view
    // points into localeName, which is a variable of its own for that reason.
    const ferrymark::Locale locale = ferrymark::Locale::FromEnvironment(
        localeName.empty() ? std::nullopt : std::optional<std::string_view>(localeName));
    const ferrymark::SystemClock clock;
    ferrymark::ObjectFactory factory;
    const std::string location = parser.isSet(storeOption)
                                     ? parser.value(storeOption).toStdString()
                                     : ferrymark::stores::vdir::DefaultStoreFolder().string();
    // Must come before the window, whose constructor already places a control that works through
    // the factory. The window also keeps references to the factory, locale and clock and a pointer
    // to the store, so all of them are declared ahead of it and destroyed after it.
    const ferrymark::demo::OpenedStore store =
        ferrymark::demo::OpenStore(location, factory, locale, clock);

    const fs::path taskFile = parser.isSet(taskFileOption)
                                  ? fs::path(parser.value(taskFileOption).toStdString())
                                  : DefaultTaskFile();
    // A first run starts from the samples; a list that cannot be read stops the host, so that
    // it is never written over.
    const bool firstRun = !fs::exists(taskFile);
    ferrymark::demo::HostWindow window(factory, locale, clock, taskFile);
    window.ReportWritesOf(*store.store);
    // If reading throws, the window is destroyed without a close event, so nothing is saved over
    // the file.
    window.SetRows(firstRun ? SampleRows(locale, clock)
                            : ferrymark::exchange::ReadTaskFile(taskFile));
    window.Log(QStringLiteral("store: ") + QString::fromStdString(store.description));
    window.Log(QStringLiteral("task file: ") + QString::fromStdString(taskFile.string()) +
               (firstRun ? QStringLiteral(" (new: sample tasks)") : QString()));
    window.resize(1560, 440);
    window.show();
    if (parser.isSet(screenshotOption)) {
      TakeScreenshotAfterSync(window, parser.value(screenshotOption));
    }
    return QApplication::exec();
  } catch (const ferrymark::Error& failure) {
    // Reports what failed while setting up, such as an unreadable task list, and gives exit status
    // 1.
    std::fprintf(stderr, "demo-host: %s\n", failure.what());
    return 1;
  }
}
