#pragma once

#include <string>

#include "ferrymark/platform/object.h"

namespace ferrymark::control {

// The standard font object a container hands out as its ambient font.
class Font : public Object {
 public:
  std::string Name = "MS Sans Serif";
  double Size = 8.25;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikethrough = false;
  int Weight = 400;
  int Charset = 0;
};

}  // namespace ferrymark::control
