/*
 * Gives each store test a fresh store with a fixed clock, a fixed locale and its application, plus
 * helpers that create items and read folders through the object model. Items made by the New
 * helpers are in no folder until saved.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"
#include "observed_store.h"

namespace ferrymark::stores::memory::testing {

// Items and folders over a store: the engine itself, or the engine with faults injectable.
template <typename StoreType>
class StoreTestOver : public ::testing::Test {
 public:
  std::shared_ptr<outlook::TaskItem> NewTask(const std::string& subject = {}) {
    auto task = std::dynamic_pointer_cast<outlook::TaskItem>(app->CreateItem(outlook::olTaskItem));
    task->SetSubject(subject);
    return task;
  }
  std::shared_ptr<outlook::AppointmentItem> NewAppointment(const std::string& subject = {}) {
    auto appointment = std::dynamic_pointer_cast<outlook::AppointmentItem>(
        app->CreateItem(outlook::olAppointmentItem));
    appointment->SetSubject(subject);
    return appointment;
  }
  std::shared_ptr<outlook::TaskItem> SavedTask(const std::string& subject) {
    auto task = NewTask(subject);
    task->Save();
    return task;
  }
  std::shared_ptr<outlook::ItemCollection> FolderItems(int folderType) {
    return app->GetNamespace("MAPI")->GetDefaultFolder(folderType)->Items();
  }
  // The subjects that GetNext hands out from where the collection stands until the end.
  static std::vector<std::string> RemainingSubjects(outlook::ItemCollection& items) {
    std::vector<std::string> subjects;
    // Starts with GetNext, so the item the collection stands on is left out: after GetFirst gave
    // "a" of a, b, c, this returns b and c.
    for (auto item = items.GetNext(); item; item = items.GetNext()) {
      subjects.push_back(item->Subject());
    }
    return subjects;
  }
  static std::vector<std::string> Subjects(outlook::ItemCollection& items) {
    std::vector<std::string> subjects;
    // Starts over with GetFirst, so the list is complete wherever the collection stood, and leaves
    // the collection at its end.
    for (auto item = items.GetFirst(); item; item = items.GetNext()) {
      subjects.push_back(item->Subject());
    }
    return subjects;
  }

  // These members are built in the order declared: the store takes the clock and the locale, and
  // the application comes from the store. Moving one up would use another before it exists.
  FixedClock clock{DateTime::At(2008, 3, 5, 10, 15, 0)};
  Locale locale{"en_US"};
  StoreType store{clock, locale};
  std::shared_ptr<outlook::Application> app = store.Application();
};

using StoreTest = StoreTestOver<ferrymark::testing::ObservedStore>;

}  // namespace ferrymark::stores::memory::testing
