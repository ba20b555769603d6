#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/control/events.h"
#include "ferrymark/control/font.h"
#include "ferrymark/platform/variant.h"

namespace ferrymark::control {

// Where a container loads and saves a control's properties. Both directions pass a default.
class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // The stored value, or defaultValue when the key is missing.
  virtual Variant ReadProperty(std::string_view name, const Variant& defaultValue) = 0;
  virtual void WriteProperty(std::string_view name, const Variant& value,
                             const Variant& defaultValue) = 0;
};

// A property bag held in memory, keeping every write in order.
class MemoryPropertyBag final : public PropertyBag {
 public:
  struct Written {
    std::string name;
    Variant value;
    Variant defaultValue;
  };

  Variant ReadProperty(std::string_view name, const Variant& defaultValue) override;
  void WriteProperty(std::string_view name, const Variant& value,
                     const Variant& defaultValue) override;

  void Set(std::string name, Variant value) { values_[std::move(name)] = std::move(value); }
  bool Contains(std::string_view name) const { return values_.find(name) != values_.end(); }
  const std::vector<Written>& Writes() const { return writes_; }
  const std::vector<std::string>& Reads() const { return reads_; }

 private:
  std::map<std::string, Variant, std::less<>> values_;
  std::vector<Written> writes_;
  std::vector<std::string> reads_;
};

// What the control asks of the container that hosts it.
class Container {
 public:
  virtual ~Container() = default;
  virtual std::shared_ptr<Font> AmbientFont() = 0;
  // Marks the container's saved copy of the control as out of date.
  virtual void PropertyChanged(std::string_view propertyName) = 0;
  // The host's event sink.
  virtual FerrymarkEvents& Events() = 0;
};

}  // namespace ferrymark::control
