#pragma once

#include <functional>
#include <string>
#include <vector>

#include "stores/memory/item_data.h"

// Items as phones, web calendars and desktop programs write them, written by hand from the forms
// iCalendar allows, each with what the object model must show of it and what a save must keep.
// The table names no store: each store's test puts the resource in, opens it, saves a change of
// subject through the object model, and checks the resource and the items read again.
namespace ferrymark::stores::testing {

struct ClientForm {
  const char* name;
  memory::ItemKind kind;
  std::string text;  // the whole resource, VCALENDAR and all
  // What the object model shows, before the save and after it (the subject aside).
  std::function<void(const memory::ItemData&)> shows;
  std::vector<std::string> kept;     // whole lines the saved resource still holds
  std::vector<std::string> dropped;  // line starts the saved resource no longer holds
};

const std::vector<ClientForm>& ClientForms();

}  // namespace ferrymark::stores::testing
