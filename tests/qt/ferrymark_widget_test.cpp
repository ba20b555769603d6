/*
 * Drives a FerrymarkWidget through WidgetHost, over an in-memory store and with scripted message
 * boxes, and checks what a user or a host form would notice: geometry, captions, order of events,
 * paints and stored results. Tests that run a pass set up any faults and answers first, then put
 * Tasking and click the button. The click returns once the pass is over, so expectations after it
 * see the final state. What happens in between has to be caught by signal handlers or an event
 * filter.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <functional>

#include "ferrymark/control/ferrymark.h"
#include "ferrymark/outlook/objects.h"
#include "host_tasks.h"
#include "qt/twips.h"
#include "widget_host.h"

namespace ferrymark::qt {
namespace {

using ferrymark::testing::HostTask;
using ferrymark::testing::TaskString;
using testing::kErrorReported;
using testing::kIdle;
using testing::kPassDone;
using testing::kPassRunning;
using testing::Shown;
using testing::WidgetHost;

// The id gives both the key and the title, so Task(7) has t_ID "7" and title "Task 7". An empty
// due date makes a task that gets no appointment in the store.
HostTask Task(int id, std::string due = "3/5/2008") {
  HostTask task;
  task.t_ID = std::to_string(id);
  task.title = "Task " + std::to_string(id);
  task.d_Date = std::move(due);
  return task;
}

TEST(TwipsToPixels, FifteenTwipsMakeAPixelAt96DotsPerInch) {
  struct Case {
    int twips;
    int dpi;
    int pixels;
  };
  // A twip is 1/1440 inch, so pixels are twips * dpi / 1440, rounded to the nearest with halves
  // going up: 1695 at 120 dpi is 141.25 and gives 141, while 375 at 144 dpi is 37.5 and gives 38.
  const Case cases[] = {{1695, 96, 113},  {375, 96, 25},  {480, 96, 32},   {0, 96, 0},
                        {1695, 120, 141}, {375, 144, 38}, {1695, 144, 170}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.twips) + " twips at " + std::to_string(c.dpi));
    EXPECT_EQ(TwipsToPixels(c.twips, c.dpi), c.pixels);
  }
}

TEST(FerrymarkWidget, GivenANewWidgetThenItsElementsSitAtTheControlsPlacesOnWhite) {
  WidgetHost host;
  FerrymarkWidget& widget = host.Create();
  // The pixel values below hold at 96 dpi, so another resolution stops the test here instead of
  // failing one rectangle after another.
  ASSERT_EQ(widget.logicalDpiX(), 96) << "the offscreen screen's resolution";
  ASSERT_EQ(widget.logicalDpiY(), 96);

  EXPECT_EQ(host.Button().geometry(), QRect(0, 0, 113, 25));
  EXPECT_EQ(host.Bar().geometry(), QRect(0, 32, 113, 25));
  EXPECT_EQ(host.Label().geometry(), QRect(0, 32, 113, 25)) << "the bar's place";
  // The widget ends at the bar's lower edge: 32 + 25 = 57.
  EXPECT_EQ(widget.size(), QSize(113, 57));

  // Row 28 lies in the gap between the button, whose last row is 24, and the bar, which starts at
  // row 32, so this pixel is the widget's own surface.
  EXPECT_EQ(widget.grab().toImage().pixelColor(60, 28), QColor(Qt::white)) << "surface";
  // A point near the corner keeps clear of the centred caption.
  EXPECT_EQ(host.Label().grab().toImage().pixelColor(2, 2), QColor(Qt::white)) << "label";
  EXPECT_EQ(host.Label().alignment(), Qt::AlignCenter);
  EXPECT_EQ(host.Label().font().pointSizeF(), 9.75);
  EXPECT_EQ(host.Bar().toolTip(), QStringLiteral("Current Sync Progress"));
  EXPECT_EQ(host.Bar().minimum(), 0);
  EXPECT_EQ(host.Bar().maximum(), 100);

  // A missing resource loads as a null pixmap of size 0 by 0, so the size check also proves that
  // the picture was found.
  const QPixmap picture(QStringLiteral(":/ferrymark/sync_button.png"));
  EXPECT_EQ(picture.size(), QSize(100, 24)) << "the button's picture is in the resources";
  EXPECT_EQ(host.Button().iconSize(), QSize(100, 24));
  EXPECT_FALSE(host.Button().icon().isNull());
  EXPECT_TRUE(host.Button().text().isEmpty());
}

TEST(FerrymarkWidget, GivenANewWidgetThenItShowsTheIdleState) {
  WidgetHost host;
  host.Create();
  EXPECT_EQ(host.Seen(), kIdle);
}

TEST(FerrymarkWidget, WhenTheButtonIsClickedThenAPassRunsAgainstTheStore) {
  WidgetHost host;
  FerrymarkWidget& widget = host.Sync(TaskString({Task(7), Task(8, "")}));

  EXPECT_EQ(host.store.TaskItems().size(), 2u);
  EXPECT_EQ(host.store.Appointments().size(), 1u) << "only task 7 has a due date";
  const auto records = ferrymark::testing::TasksOf(widget.Tasking().toStdString());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].t_ID, "7");
  EXPECT_EQ(records[1].t_ID, "8");
  // The host's clock is fixed at 2008-03-01 10:15, which lets the time be compared exactly.
  EXPECT_EQ(records[0].mod_Time, "3/1/2008 10:15:00 AM") << "the store's time";
}

// A host sees the elements from its handlers while the pass waits for it.
TEST(FerrymarkWidget, GivenHandlersThenTheySeeThePassAsItRuns) {
  WidgetHost host;
  FerrymarkWidget& widget = host.Create();
  // A default Shown has everything off and an empty caption, and -1 lies outside the bar's range,
  // so a handler that was not called cannot pass for one that saw the right state.
  Shown atStartSync;
  Shown atRanOnce;
  int barAtRanOnce = -1;
  QObject::connect(&widget, &FerrymarkWidget::StartSync, [&] { atStartSync = host.Seen(); });
  QObject::connect(&widget, &FerrymarkWidget::RanOnce, [&] {
    atRanOnce = host.Seen();
    barAtRanOnce = host.Bar().value();
  });
  widget.SetTasking(QString::fromStdString(TaskString({Task(1)})));
  QTest::mouseClick(&host.Button(), Qt::LeftButton);

  EXPECT_EQ(atStartSync, kIdle) << "StartSync comes before the bar is shown";
  EXPECT_EQ(atRanOnce, kPassRunning);
  EXPECT_EQ(barAtRanOnce, 75);
  EXPECT_EQ(host.Seen(), kPassDone);
}

TEST(FerrymarkWidget, GivenEachEndingOfAPassThenEventsBoxesAndStateFollowInOrder) {
  struct Case {
    const char* name;
    std::string tasking;
    const char* failingMember;
    // Replies to the Yes/No boxes in the order they are asked: true goes on with the pass, false
    // stops it.
    std::deque<bool> answers;
    std::vector<std::string> events;
    Shown after;
  };
  const std::string oneTask = TaskString({Task(1)});
  // In these cases a pass ends in either RanOnce or GotError, not both. An empty task list still
  // counts as done, and so does a failed save the user chose to go on from.
  const Case cases[] = {
      {"a pass", oneTask, nullptr, {}, {"StartSync", "RanOnce"}, kPassDone},
      {"no tasks", "", nullptr, {}, {"StartSync", "OK box", "RanOnce"}, kPassDone},
      {"failure, go on",
       oneTask,
       "TaskItem.Save",
       {true},
       {"StartSync", "YesNo box", "RanOnce"},
       kPassDone},
      {"failure, stop",
       oneTask,
       "TaskItem.Save",
       {false},
       {"StartSync", "YesNo box", "GotError: "},
       kErrorReported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHost host;
    // The fault has to be in place before Sync, which creates the widget and runs the pass in one
    // call.
    if (c.failingMember != nullptr) host.store.FailOn(c.failingMember, "The disk is full");
    host.boxes.answers = c.answers;
    host.Sync(c.tasking);
    EXPECT_EQ(host.events, c.events);
    EXPECT_EQ(host.Seen(), c.after);
    EXPECT_TRUE(host.boxes.answers.empty()) << "every scripted answer was asked for";
  }
}

TEST(FerrymarkWidget, GivenTheStoreCannotStartThenTheWidgetIsInert) {
  WidgetHost host;
  // The class has to be gone before Create, because the widget has already tried to load the store
  // by the time Create returns.
  host.factory.Unregister(outlook::kApplicationClass);
  FerrymarkWidget& widget = host.Create();
  EXPECT_TRUE(widget.OutlookLoadFailed());
  EXPECT_EQ(host.Seen(), (Shown{false, false, true, "Label1"}));

  // The button is disabled and would ignore a mouse click, so the control's click handler is
  // called directly to show that it does nothing either.
  widget.Control().cmdSync_Click();
  EXPECT_TRUE(host.events.empty()) << "no StartSync";
  EXPECT_EQ(host.Seen(), (Shown{false, false, true, "Label1"}));
}

// Counts what the bar shows each time it paints.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QProgressBar& bar) : bar_(bar) { bar.installEventFilter(this); }
  std::vector<int> values;

 protected:
  // The filter runs before the bar handles the event, so the value noted is the one about to be
  // drawn. Returning false lets the paint go on to the bar.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &bar_ && event->type() == QEvent::Paint) values.push_back(bar_.value());
    return false;
  }

 private:
  QProgressBar& bar_;
};

// The pass holds the event loop, so what the user sees of it is what paints at once. The closing
// climb moves the value by half steps: no paint may show the value the last one showed.
TEST(FerrymarkWidget, WhenThePassAdvancesThenTheBarPaintsOnlyWhatItShowsAnew) {
  WidgetHost host;
  FerrymarkWidget& widget = host.Create();
  // The recorder is declared after the host, so it goes away before the bar it refers to.
  PaintRecorder paints(host.Bar());
  widget.SetTasking(QString::fromStdString(TaskString({Task(1)})));
  QTest::mouseClick(&host.Button(), Qt::LeftButton);

  // This has to be an ASSERT: front() and back() below need at least one value.
  ASSERT_FALSE(paints.values.empty()) << "the bar painted while the pass ran";
  EXPECT_EQ(paints.values.front(), 50);
  EXPECT_NE(std::find(paints.values.begin(), paints.values.end(), 75), paints.values.end());
  EXPECT_EQ(paints.values.back(), 100);
  // Strictly rising values rule out both a repeated paint and a step back: 50, 75, 75 would fail
  // at i = 2.
  for (std::size_t i = 1; i < paints.values.size(); ++i) {
    EXPECT_GT(paints.values[i], paints.values[i - 1]) << "paint " << i << " shows nothing new";
  }
}

TEST(FerrymarkWidget, GivenAGotErrorHandlerThenItMayChangeTheText) {
  WidgetHost host;
  host.store.FailOn("TaskItem.Save", "The disk is full");
  host.boxes.answers = {false};
  FerrymarkWidget& widget = host.Create();
  QString seenByLaterHandler = QStringLiteral("not raised");
  QObject::connect(&widget, &FerrymarkWidget::GotError,
                   [](QString& text) { text = QStringLiteral("rewritten by the host"); });
  // Qt calls slots in the order they were connected: first the logger from Create, then the
  // handler that rewrites the text, then this one, which reads the result through the same
  // reference.
  QObject::connect(&widget, &FerrymarkWidget::GotError,
                   [&](QString& text) { seenByLaterHandler = text; });
  widget.SetTasking(QString::fromStdString(TaskString({Task(1)})));
  QTest::mouseClick(&host.Button(), Qt::LeftButton);

  EXPECT_EQ(seenByLaterHandler, QStringLiteral("rewritten by the host"))
      << "handlers share the one text, as a by-reference parameter does";
  EXPECT_EQ(host.events.back(), "GotError: ") << "the first handler saw the control's text";
}

}  // namespace
}  // namespace ferrymark::qt
