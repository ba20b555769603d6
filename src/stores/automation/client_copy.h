#pragma once

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"

namespace ferrymark::stores::automation {

// Every task item and appointment of the client's two default folders into the engine, as they
// stand, in the client's order: what a listing shows and a preview pass works on.
void CopyClientInto(outlook::Application& application, memory::Store& copy);

}  // namespace ferrymark::stores::automation
