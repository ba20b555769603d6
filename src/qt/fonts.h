#pragma once

#include <QFont>
#include <memory>

#include "ferrymark/control/font.h"

namespace ferrymark::qt {

// The control keeps the font object a container hands it; Qt speaks QFont. Qt fonts carry no
// character set, so one made from a QFont has the default one.
std::shared_ptr<control::Font> ToControlFont(const QFont& font);
QFont ToQFont(const control::Font& font);

}  // namespace ferrymark::qt
