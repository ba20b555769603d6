#pragma once

#include <objbase.h>

// Makes a new control object (its Outlook session opens now, as the control's creation) and
// hands out the interface asked for.
namespace ferrymark::activex {

HRESULT CreateControlObject(REFIID id, void** object);

}  // namespace ferrymark::activex
