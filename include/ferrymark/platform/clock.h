#pragma once

#include "ferrymark/platform/date_time.h"

namespace ferrymark {

// The source of "now". Injected everywhere the current date and time is needed.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() const = 0;
};

// The machine's local wall-clock time, truncated to whole seconds.
class SystemClock final : public Clock {
 public:
  DateTime Now() const override;
};

// A clock that stands still until told otherwise.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(DateTime now) : now_(now) {}
  DateTime Now() const override { return now_; }
  void Set(DateTime now) { now_ = now; }
  void Advance(std::int64_t seconds) { now_ = DateTime::FromSeconds(now_.Seconds() + seconds); }

 private:
  DateTime now_;
};

}  // namespace ferrymark
