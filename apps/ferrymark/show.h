#pragma once

#include <cstdio>

#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"

namespace ferrymark::cli {

// The store's task items and appointments with their fields and user properties, as a table
// for people or as JSON for programs (dates in ISO 8601, the none date as null).
void ShowTable(stores::memory::Store& store, const Locale& locale, std::FILE* out);
void ShowJson(stores::memory::Store& store, const Locale& locale, std::FILE* out);

}  // namespace ferrymark::cli
