#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "ferrymark/control/message_boxes.h"

namespace ferrymark::qt {

// The control's boxes as application-modal Qt message boxes without an icon. They carry the
// application's name as their title, as boxes that name no title of their own do.
class ModalBoxes final : public control::MessageBoxes {
 public:
  explicit ModalBoxes(QWidget* parent) : parent_(parent) {}
  void ShowOk(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace ferrymark::qt
