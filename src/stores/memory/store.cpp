/*
 * Forms the public face of the in-memory store, passing each call to the one engine it creates and
 * shares. The application, the item lists and deletion all work on that engine, so a change made
 * through one shows in the others.
 */
#include "ferrymark/stores/memory/store.h"

#include "ferrymark/outlook/objects.h"
#include "ferrymark/outlook/wrappers.h"
#include "ferrymark/platform/error.h"
#include "stores/memory/engine.h"
#include "stores/memory/items.h"

namespace ferrymark::stores::memory {
namespace {

template <typename Interface>
std::vector<std::shared_ptr<Interface>> ObjectsIn(Store::Engine& engine, ItemKind kind) {
  std::vector<std::shared_ptr<Interface>> objects;
  for (const auto& entry : engine.Folder(kind)) {
    // One object for each entry, in folder order; an object that does not implement Interface
    // would leave a null in the list.
    objects.push_back(std::dynamic_pointer_cast<Interface>(engine.ObjectFor(entry)));
  }
  return objects;
}

}  // namespace

Store::Store(const Clock& clock, const Locale& locale)
    : engine_(std::make_shared<Engine>(clock, locale)) {}

Store::~Store() = default;

std::shared_ptr<outlook::Application> Store::Application() {
  return engine_->ApplicationObject();
}

void Store::RegisterApplication(ObjectFactory& factory) {
  // The lambda owns a share of the engine, so the engine lives as long as the registration does,
  // even past this Store.
  factory.Register(std::string(outlook::kApplicationClass),
                   [engine = engine_] { return engine->ApplicationObject(); });
}

std::vector<std::shared_ptr<outlook::TaskItem>> Store::TaskItems() const {
  return ObjectsIn<outlook::TaskItem>(*engine_, ItemKind::Task);
}

std::vector<std::shared_ptr<outlook::AppointmentItem>> Store::Appointments() const {
  return ObjectsIn<outlook::AppointmentItem>(*engine_, ItemKind::Appointment);
}

void Store::Delete(const outlook::OutlookItem& item) {
  // Tests hand over whatever the routines hold, and the routines hold wrappers.
  engine_->Delete(EntryOf(*engine_, outlook::HeldItem(item)));
}

void Store::SetIndexedLookup(bool offered) {
  engine_->indexedLookup = offered;
}

}  // namespace ferrymark::stores::memory
