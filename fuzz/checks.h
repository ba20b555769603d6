#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Rules that must hold for every input, one check a fuzz target. The fuzzers run them on
// generated inputs; the test suite runs them on every input of the corpus kept with the sources,
// findings included.
namespace ferrymark::fuzz {

// An input for which a rule does not hold.
class Violation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Splitting a task string and joining records into a result string.
void CheckTaskString(std::string_view input);
// LeadingNumber and the conversions that follow it on the pass's path.
void CheckLeadingNumber(std::string_view input);
// Locale::Parse in a few locales: whatever it accepts renders and parses back to itself.
void CheckDateParse(std::string_view input);
// Reading an item file as the iCalendar store does; what it reads, it writes and reads back.
void CheckItemFile(std::string_view input);
// Reading a CalDAV server's multistatus answer: it fails only with a description naming the URL,
// and every href it gives can be requested and names the same resource again.
void CheckMultistatus(std::string_view input);

struct Check {
  const char* name;  // also the folder of its corpus
  void (*run)(std::string_view input);
};
const std::vector<Check>& Checks();

}  // namespace ferrymark::fuzz
