#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ferrymark::testing {

// The failures a test has asked for, keyed by "<Interface>.<Method>". Every member of the
// faulty objects asks here before it reaches the engine.
class FaultTable {
 public:
  // As `times`: every call fails.
  static constexpr int kAlways = -1;

  // After `skip` calls that succeed, the next `times` calls of the member fail with the
  // description (0 removes the fault). Refuses a key that names no member, so a misspelt key
  // cannot leave a test silently unfailed.
  void Add(std::string member, std::string description, int times, int skip);
  void Clear() { faults_.clear(); }

  // Throws ferrymark::Error with the description when a fault on that member is due.
  void Check(std::string_view interfaceName, std::string_view member);

 private:
  struct Fault {
    std::string description;
    int times;
    int skip;
  };
  std::map<std::string, Fault, std::less<>> faults_;
};

}  // namespace ferrymark::testing
