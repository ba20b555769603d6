#pragma once

#include <QRect>
#include <QtGlobal>

#include "ferrymark/platform/controls.h"

namespace ferrymark::qt {

// A twip is 1/1440 inch, so 15 twips make a pixel at 96 dots per inch.
inline int TwipsToPixels(int twips, int dotsPerInch) {
  return qRound(twips * dotsPerInch / 1440.0);
}

inline QRect PixelRect(const Placement& place, int dpiX, int dpiY) {
  return {TwipsToPixels(place.left, dpiX), TwipsToPixels(place.top, dpiY),
          TwipsToPixels(place.width, dpiX), TwipsToPixels(place.height, dpiY)};
}

}  // namespace ferrymark::qt
