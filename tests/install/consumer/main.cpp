// One sync pass of one task into a store folder, through the installed headers and libraries.
//   consumer STORE_FOLDER
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ferrymark/control/container.h"
#include "ferrymark/control/ferrymark.h"
#include "ferrymark/control/headless_view.h"
#include "ferrymark/control/message_boxes.h"
#include "ferrymark/exchange/host_tasks.h"
#include "ferrymark/stores/store.h"
#include "ferrymark/version.h"

namespace {

// One object plays the container, the receiver of events and the message boxes, which is why it is
// handed to the control twice below. Events not overridden here go to the base class.
class Host final : public ferrymark::control::Container,
                   public ferrymark::control::FerrymarkEvents,
                   public ferrymark::control::MessageBoxes {
 public:
  std::shared_ptr<ferrymark::control::Font> AmbientFont() override { return font_; }
  void PropertyChanged(std::string_view) override {}
  ferrymark::control::FerrymarkEvents& Events() override { return *this; }
  void RanOnce() override { ranOnce = true; }
  void ShowOk(const std::string& text) override { std::fprintf(stderr, "box: %s\n", text.c_str()); }
  // Nobody is there to answer, so each prompt is declined. A pass that depends on a yes then ends
  // without RanOnce, and the program returns 1.
  bool AskYesNo(const std::string& text) override {
    std::fprintf(stderr, "prompt: %s\n", text.c_str());
    return false;
  }

  bool ranOnce = false;

 private:
  std::shared_ptr<ferrymark::control::Font> font_ = std::make_shared<ferrymark::control::Font>();
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer STORE_FOLDER\n");
    return 2;
  }
  // Made a std::string so that the texts are compared and not the addresses of two literals.
  if (std::string(FERRYMARK_VERSION) != PACKAGE_VERSION) {
    std::fprintf(stderr, "the header says %s, the package %s\n", FERRYMARK_VERSION,
                 PACKAGE_VERSION);
    return 1;
  }
  try {
    const ferrymark::Locale locale("en_US");
    const ferrymark::SystemClock clock;
    ferrymark::stores::StoreSettings settings;
    settings.location = argv[1];
    ferrymark::ObjectFactory factory;
    // The store is wired before the control is created, and both use the same factory, through
    // which the control finds its application. The store is kept because its write counts are read
    // at the end.
    const auto store = ferrymark::stores::WireStore(settings, factory, clock, locale);

    Host host;
    ferrymark::control::HeadlessView view;
    ferrymark::control::Ferrymark control({host, factory, host, locale, clock, &view});
    control.UserControl_InitProperties();
    // One task of 18 fields with the host's flags, 1 at positions 13 and 16.
    std::vector<ferrymark::exchange::HostTask> tasks = ferrymark::exchange::HostTasksOf(
        "1|Call supplier|1|||0||3/1/2008|3/5/2008|||||1|2/28/2008|0|1|3/1/2008 10:15:00 AM");
    control.SetTasking(ferrymark::exchange::TaskStringOf(tasks));
    control.cmdSync_Click();
    if (!host.ranOnce) return 1;
    // After the pass Tasking() holds the result string. Its records are merged into the list,
    // which turns the flag words back into 1 and 0.
    ferrymark::exchange::ApplyResultString(tasks, control.Tasking());
    std::printf("%s\n", ferrymark::exchange::TaskStringOf(tasks).c_str());
    // Success takes exactly one created task item; RanOnce alone does not prove that anything
    // reached the store.
    return store->Writes().taskItemsCreated == 1 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
}
