/*
 * Checks the message boxes a user really gets, by running a pass with the scripted boxes switched
 * off. A modal box blocks the click that opened it, so the reply is queued on a timer beforehand
 * and runs inside the box's own event loop. The timer's callback copies what the box shows into a
 * SeenBox and then answers it; that lets the pass finish and the click return, after which the
 * copy and the event log are compared.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "host_tasks.h"
#include "widget_host.h"

namespace ferrymark::qt {
namespace {

using testing::WidgetHost;

// What a real modal box showed, read while it was open.
struct SeenBox {
  bool found = false;
  QString title;
  QString text;
  // The tests expect NoIcon, so this default cannot be mistaken for a value read from a box.
  QMessageBox::Icon icon = QMessageBox::Information;
  QMessageBox::StandardButtons buttons;
};

// Once the box's own event loop runs, reads the box and answers it; dropped with the context.
void AnswerTheNextBox(QObject& context, SeenBox& seen, std::function<void(QMessageBox&)> answer) {
  // The answer is copied because the callback runs after this function has returned. The seen box
  // is held by reference and has to live until then.
  QTimer::singleShot(0, &context, [&seen, answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // With no message box open, found stays false and the caller's ASSERT reports it.
    if (box == nullptr) return;
    // Everything is read before the answer, which closes the box.
    seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
    answer(*box);
  });
}

TEST(ModalBoxes, GivenNoScriptThenTheUserAnswersRealModalBoxes) {
  struct Case {
    const char* name;
    std::string tasking;
    bool failSave;
    QString text;
    QMessageBox::StandardButtons buttons;
    std::function<void(QMessageBox&)> answer;
    std::vector<std::string> events;
  };
  const std::string oneTask = ferrymark::testing::TaskString({ferrymark::testing::HostTask{}});
  const QString prompt = QStringLiteral(
      "Error occurred During Sync \nMessage: The disk is full\nDo you want to continue?");
  // Closing the box counts as No: with Yes and No as the buttons, Qt takes No as the escape
  // button, so the last two cases log the same events.
  const Case cases[] = {
      {"no tasks, OK",
       "",
       false,
       QStringLiteral("No Corvanta Tasks Received, Exiting Sync"),
       QMessageBox::Ok,
       [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); },
       {"StartSync", "RanOnce"}},
      {"failure, Yes",
       oneTask,
       true,
       prompt,
       QMessageBox::Yes | QMessageBox::No,
       [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); },
       {"StartSync", "RanOnce"}},
      {"failure, No",
       oneTask,
       true,
       prompt,
       QMessageBox::Yes | QMessageBox::No,
       [](QMessageBox& box) { box.button(QMessageBox::No)->click(); },
       {"StartSync", "GotError: "}},
      {"failure, box closed",
       oneTask,
       true,
       prompt,
       QMessageBox::Yes | QMessageBox::No,
       [](QMessageBox& box) { box.close(); },
       {"StartSync", "GotError: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHost host;
    if (c.failSave) host.store.FailOn("TaskItem.Save", "The disk is full");
    FerrymarkWidget& widget = host.Create();
    // Create installed the logging boxes; null replaces them with real ones. That is why the
    // expected events hold no "OK box" or "YesNo box" entries.
    widget.SetMessageBoxes(nullptr);
    widget.SetTasking(QString::fromStdString(c.tasking));

    SeenBox seen;
    // This has to come before the click, which does not return while a box waits for its answer.
    AnswerTheNextBox(widget, seen, c.answer);
    QTest::mouseClick(&host.Button(), Qt::LeftButton);

    ASSERT_TRUE(seen.found) << "a modal box was open";
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.title, QApplication::applicationDisplayName()) << "no title of its own";
    EXPECT_EQ(host.events, c.events);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box is gone";
  }
}

}  // namespace
}  // namespace ferrymark::qt
