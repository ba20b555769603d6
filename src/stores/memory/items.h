#pragma once

#include <memory>

#include "ferrymark/outlook/object_model.h"
#include "stores/memory/engine.h"

namespace ferrymark::stores::memory {

// The engine's entry behind an item object of this engine; fails for any other object.
std::shared_ptr<ItemEntry> EntryOf(const Store::Engine& engine, const outlook::OutlookItem& item);

}  // namespace ferrymark::stores::memory
