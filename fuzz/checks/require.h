/*
 * Throws a Violation carrying the rule's text when it fails.
 */
#pragma once

#include <string>

#include "checks.h"

namespace ferrymark::fuzz {

inline void Require(bool holds, const std::string& rule) {
  if (!holds) throw Violation(rule);
}

}  // namespace ferrymark::fuzz
