#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ferrymark::stores::memory {

// The failures a test has asked for, keyed by "<Interface>.<Method>". Every member of the object
// model asks here before it does anything.
class FaultTable {
 public:
  // Refuses a key that names no member, so a misspelt key cannot leave a test silently unfailed.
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

}  // namespace ferrymark::stores::memory
