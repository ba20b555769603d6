#include "qt/modal_boxes.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace ferrymark::qt {
namespace {

// Messages join their lines with CR LF; a Qt label would show the CR.
QString DisplayText(const std::string& text) {
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QMessageBox::StandardButton Ask(QWidget* parent, const std::string& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton) {
  QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), DisplayText(text),
                  buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(defaultButton);
  box.exec();
  return box.standardButton(box.clickedButton());
}

}  // namespace

void ModalBoxes::ShowOk(const std::string& text) {
  Ask(parent_, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Closing the box without choosing counts as No.
bool ModalBoxes::AskYesNo(const std::string& text) {
  return Ask(parent_, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
         QMessageBox::Yes;
}

}  // namespace ferrymark::qt
