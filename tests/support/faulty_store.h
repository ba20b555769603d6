#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faulty_objects.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/stores/memory/store.h"
#include "observed_store.h"

namespace ferrymark::testing {

// The in-memory store as a test drives it, with failures injected into any member call of its
// object model: every object it hands out stands over the engine's and asks the faults first.
// Otherwise it answers as the engine does.
class FaultyStore {
 public:
  FaultyStore(const Clock& clock, const Locale& locale);

  // The faulty application over the engine's; always the same object.
  std::shared_ptr<outlook::Application> Application() const { return application_; }
  // Makes creating "Outlook.Application" through the factory give Application().
  void RegisterApplication(ObjectFactory& factory);

  // Makes the member call named "<Interface>.<Method>" fail with the description: after `skip`
  // calls that succeed, the next `times` calls fail (kAlways: every call). Interfaces are
  // Application, Namespace, Folder, Items, TaskItem, AppointmentItem, UserProperties,
  // UserProperty and RecurrencePattern; methods are the C++ member names ("Save", "SetDueDate",
  // "Find", "SetValue", "Logoff"). A key that names no member is refused.
  static constexpr int kAlways = FaultTable::kAlways;
  void FailOn(std::string member, std::string description, int times = 1, int skip = 0);
  void ClearFaults();
  // The next CommitSaves refuses these saves, after committing the others.
  void RefuseAtCommit(std::vector<outlook::SavesRefused::Refusal> refusals);

  // The engine's, with the items as this store hands them out.
  void SetNamespaceMissing(bool missing) { engine_.SetNamespaceMissing(missing); }
  void SetIndexedLookup(bool offered) { engine_.SetIndexedLookup(offered); }
  std::vector<std::shared_ptr<outlook::TaskItem>> TaskItems() const;
  std::vector<std::shared_ptr<outlook::AppointmentItem>> Appointments() const;
  void Delete(const outlook::OutlookItem& item);
  bool LoggedOn() const { return engine_.LoggedOn(); }
  int LogonCount() const { return engine_.LogonCount(); }
  int LogoffCount() const { return engine_.LogoffCount(); }
  std::uint64_t SaveSequence(const outlook::OutlookItem& item) const;
  stores::memory::Store::Engine& GetEngine() { return engine_.GetEngine(); }

 private:
  ObservedStore engine_;
  std::shared_ptr<FaultyObjects> objects_ = std::make_shared<FaultyObjects>();
  std::shared_ptr<outlook::Application> application_;
};

}  // namespace ferrymark::testing
