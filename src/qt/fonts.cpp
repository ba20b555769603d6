/*
 * Copies font attributes between QFont and the control's font object, in both directions.
 */
#include "qt/fonts.h"

#include <algorithm>

namespace ferrymark::qt {

std::shared_ptr<control::Font> ToControlFont(const QFont& font) {
  auto result = std::make_shared<control::Font>();
  result->Name = font.family().toStdString();
  result->Size = font.pointSizeF();
  result->Bold = font.bold();
  result->Italic = font.italic();
  result->Underline = font.underline();
  result->Strikethrough = font.strikeOut();
  result->Weight = font.weight();
  return result;
}

QFont ToQFont(const control::Font& font) {
  QFont result(QString::fromStdString(font.Name));
  // QFont reports -1 as the point size of a font set in pixels; such a size is skipped and Qt's
  // default stays.
  if (font.Size > 0) result.setPointSizeF(font.Size);
  int weight = std::clamp(font.Weight, 100, 900);
  // Bold only raises the weight: 400 becomes 700, while 900 stays.
  if (font.Bold) weight = std::max(weight, int{QFont::Bold});
  result.setWeight(static_cast<QFont::Weight>(weight));
  result.setItalic(font.Italic);
  result.setUnderline(font.Underline);
  result.setStrikeOut(font.Strikethrough);
  return result;
}

}  // namespace ferrymark::qt
