/*
 * Stands in for a window by recording what a user would have seen change. Each method compares a
 * control with the last state in seen_, updates that state and logs only real differences, so
 * repeated notifications add nothing.
 */
#include "ferrymark/control/headless_view.h"

namespace ferrymark::control {
namespace {

std::string ShownOrHidden(bool visible) { return visible ? "shown" : "hidden"; }

}  // namespace

void HeadlessView::ButtonChanged(const CommandButton& cmdSync) {
  if (cmdSync.Enabled() != seen_.buttonEnabled) {
    seen_.buttonEnabled = cmdSync.Enabled();
    changes_.push_back(seen_.buttonEnabled ? "button enabled" : "button disabled");
  }
  if (cmdSync.Visible() != seen_.buttonVisible) {
    seen_.buttonVisible = cmdSync.Visible();
    changes_.push_back("button " + ShownOrHidden(seen_.buttonVisible));
  }
}

void HeadlessView::ProgressChanged(const ProgressBar& SyncProgress) {
  // Bar values go to a list of their own, so progress steps do not crowd the log of other changes.
  if (SyncProgress.Value() != seen_.barValue) {
    seen_.barValue = SyncProgress.Value();
    progressValues_.push_back(seen_.barValue);
  }
  if (SyncProgress.Visible() != seen_.barVisible) {
    seen_.barVisible = SyncProgress.Visible();
    changes_.push_back("bar " + ShownOrHidden(seen_.barVisible));
  }
}

void HeadlessView::LabelChanged(const Label& lblCaption) {
  // Caption and visibility share one entry, so changing both at once logs one line. Alignment is
  // not compared.
  if (lblCaption.Caption() != seen_.caption || lblCaption.Visible() != seen_.labelVisible) {
    seen_.caption = lblCaption.Caption();
    seen_.labelVisible = lblCaption.Visible();
    changes_.push_back("label '" + seen_.caption + "' " + ShownOrHidden(seen_.labelVisible));
  }
}

}  // namespace ferrymark::control
