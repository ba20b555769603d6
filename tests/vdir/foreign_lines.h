#pragma once

#include <string>
#include <vector>

#include "stores/memory/item_data.h"

// Content that other programs put in an item's resource and that no field of the item maps to,
// each with the text that a save of the item must leave byte for byte as it was. The table names
// no store: each store's test puts the resource in, saves a change to every field the pass
// writes, and looks for the text in the resource written.
namespace ferrymark::stores::testing {

struct ForeignLines {
  const char* name;
  memory::ItemKind kind;
  std::string resource;  // the whole resource, VCALENDAR and all
  std::string kept;      // text that stays exactly as it stands in `resource`
};

const std::vector<ForeignLines>& ForeignLinesTable();

}  // namespace ferrymark::stores::testing
