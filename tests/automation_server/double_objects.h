#pragma once

#include <oaidl.h>
#include <objbase.h>

#include <atomic>
#include <cstdint>

#include "com/module_counts.h"

// The test double of the groupware client's automation objects: the in-memory engine served
// through hand-written dispatch interfaces, no type library.
namespace ferrymark::outlook_double {

// The class the double registers under "Outlook.Application".
// {F19905D9-A154-4A3F-994F-B9C01DF5A728}
inline constexpr CLSID kApplicationClassId = {
    0xf19905d9, 0xa154, 0x4a3f, {0x99, 0x4f, 0xb9, 0xc0, 0x1d, 0xf5, 0xa7, 0x28}};

// Objects alive and locks held, and calls served, in this module.
struct ModuleCounts {
  com::ModuleCounts module;
  std::atomic<std::uint64_t> invokes{0};
  std::atomic<std::uint64_t> nameLookups{0};
  std::atomic<std::uint64_t> enumeratorSteps{0};
  std::atomic<std::uint64_t> saves{0};
};
ModuleCounts& Counts();

// Called when the last object of the module goes (the local server then ends).
void SetLastObjectGone(void (*gone)());

// An application, with one reference for the caller, over the engine that the objects handed
// out before still hold, else over a new, empty one.
IDispatch* NewApplication();

}  // namespace ferrymark::outlook_double
