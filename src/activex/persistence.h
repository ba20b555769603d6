#pragma once

#include <objidl.h>
#include <ocidl.h>

#include "ferrymark/control/container.h"

// The control's persisted properties in the host's own storage: a property bag the host offers,
// or a stream.
namespace ferrymark::activex {

// The host's IPropertyBag as the control's property bag. A key the bag does not hold reads as the
// default; every other failure of the bag is the caller's, with a description.
class HostPropertyBag final : public control::PropertyBag {
 public:
  HostPropertyBag(IPropertyBag& bag, IErrorLog* log) : bag_(bag), log_(log) {}
  Variant ReadProperty(std::string_view name, const Variant& defaultValue) override;
  void WriteProperty(std::string_view name, const Variant& value,
                     const Variant& defaultValue) override;

 private:
  IPropertyBag& bag_;
  IErrorLog* log_;
};

// The keys written to `bag`, in the order written, as one record in the stream: a signature, the
// number of keys, then each key's name and value (a font as the font object saves itself).
void SaveToStream(const control::MemoryPropertyBag& bag, IStream& stream);
// The keys of a record SaveToStream wrote. Fails with a description when the stream holds none.
control::MemoryPropertyBag LoadFromStream(IStream& stream);

}  // namespace ferrymark::activex
