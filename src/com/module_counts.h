#pragma once

#include <atomic>

// What tells COM whether a server's module may go: its live objects and the locks its class
// factory holds. One per module.
namespace ferrymark::com {

class ModuleCounts {
 public:
  void ObjectCreated() { ++objects_; }
  // True when that was the last object and no lock holds the module.
  bool ObjectDestroyed() { return --objects_ == 0 && locks_ == 0; }
  void Lock(bool lock) {
    if (lock) {
      ++locks_;
    } else {
      --locks_;
    }
  }
  bool InUse() const { return objects_ > 0 || locks_ > 0; }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

}  // namespace ferrymark::com
