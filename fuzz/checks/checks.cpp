/*
 * Ties each check function to its corpus folder name in one table, built on the first call.
 */
#include "checks.h"

namespace ferrymark::fuzz {

const std::vector<Check>& Checks() {
  static const std::vector<Check> checks = {
      {"task_string", CheckTaskString},
      {"leading_number", CheckLeadingNumber},
      {"date_parse", CheckDateParse},
      {"item_file", CheckItemFile},
      {"multistatus", CheckMultistatus},
  };
  return checks;
}

}  // namespace ferrymark::fuzz
