#pragma once

#include "ferrymark/sync/sync_host.h"

namespace ferrymark::sync {

// One sync pass, from StartSync to the closing display, with the error prompt over every step
// from the folders on. Returns when the pass has ended.
void RunSyncPass(SyncHost& host);

// The text of the prompt that a failure during a pass brings.
std::string SyncErrorPrompt(const std::string& description);

}  // namespace ferrymark::sync
