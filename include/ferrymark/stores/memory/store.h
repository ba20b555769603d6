#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"

namespace ferrymark::stores::memory {

// The store engine that stands in for the groupware client: a Tasks and a Calendar folder,
// items with user properties and recurrence, Save stamping LastModificationTime from the clock
// in whole seconds, and folders ordered by first save. Dates put as text are parsed with the
// locale.
class Store {
 public:
  Store(const Clock& clock, const Locale& locale);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The application object over this store; always the same object.
  std::shared_ptr<outlook::Application> Application();
  // Makes creating "Outlook.Application" through the factory give Application().
  void RegisterApplication(ObjectFactory& factory);

  // Whether the folders' item collections offer FindFirstByWholeValue (they do unless told
  // otherwise); without it the pass visits the items one by one.
  void SetIndexedLookup(bool offered);

  // The folders' saved items, in the order of first save.
  std::vector<std::shared_ptr<outlook::TaskItem>> TaskItems() const;
  std::vector<std::shared_ptr<outlook::AppointmentItem>> Appointments() const;

  // Deletes an item as a user does in the client: it leaves its folder.
  void Delete(const outlook::OutlookItem& item);

  // The engine under the object model, for a store that persists it; its interface is private
  // to src/stores.
  struct Engine;
  Engine& GetEngine() { return *engine_; }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace ferrymark::stores::memory
