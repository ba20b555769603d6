#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/caldav/http.h"

// From the URL a user gives (a server's root, a principal, a calendar home or a collection) to
// the collections the store reads and writes.
namespace ferrymark::stores::caldav {

struct CalendarCollection {
  std::string url;  // decoded (url.h), ending in "/"
  std::string displayName;
  // "VTODO", "VEVENT" ...; empty when the server does not say, which means it takes them all.
  std::vector<std::string> components;

  bool Takes(std::string_view component) const;
};

struct Discovery {
  std::string principalUrl;                     // empty when the server names no principal
  std::string homeUrl;                          // the calendar home whose collections are listed
  std::optional<CalendarCollection> given;      // the URL itself named a calendar collection
  std::vector<CalendarCollection> collections;  // the home's, in the server's order
  // The user's default calendar as the server names it (schedule-default-calendar-URL of the
  // scheduling inbox); empty when it names none.
  std::string defaultCalendarUrl;
};

// /.well-known/caldav for a bare server URL, then current-user-principal, calendar-home-set
// and the home's collections with their supported-calendar-component-set. Redirects on the
// same server are followed. Failures throw ferrymark::Error naming the URL.
Discovery Discover(HttpClient& http, std::string_view url);

// Whether a collection there takes the component, so that choosing one makes none.
bool HasCollectionFor(const Discovery& discovery, std::string_view component);

struct ChosenCollection {
  CalendarCollection collection;
  bool made = false;  // made now by MKCALENDAR: the user is to be told
};

// How many resources of the store's own writing a collection holds; the choice asks only where
// several collections fit.
using CountOwnResources = std::function<std::size_t(const CalendarCollection&)>;

// The collection for one kind of item ("VTODO" or "VEVENT"): the one `nameOrUrl` names (its
// display name, the last segment of its path, or its URL), else the collection the URL named
// when it takes the component, else, of the home's that take it, the one holding most of the
// store's own resources, else the server's default calendar, else the first; else a new one made
// with MKCALENDAR for that component alone. Throws ferrymark::Error listing the collections
// concerned when a name matches none or several, when the collection named does not take the
// component, and when several hold the most of the store's own resources.
ChosenCollection ChooseCollection(HttpClient& http, const Discovery& discovery,
                                  std::string_view component, std::string_view nameOrUrl,
                                  const CountOwnResources& countOwnResources = {});

// The collection at that URL when the server still has it as a calendar collection: one of the
// discovered, else looked up on its own (a shared calendar outside the home).
std::optional<CalendarCollection> FindCollection(HttpClient& http, const Discovery& discovery,
                                                 const std::string& url);

// The discovery with a collection made since it ran, as the server now describes it (one
// PROPFIND of that collection in place of a new discovery); unchanged when the server does not
// show it as a calendar collection.
void AddMadeCollection(HttpClient& http, Discovery& discovery, const std::string& url);

// "task items (VTODO)", "appointments (VEVENT)": the kind as a message names it.
std::string KindOf(std::string_view component);

// "--task-list", "--calendar": the option that names the collection for the component.
const char* OptionFor(std::string_view component);

}  // namespace ferrymark::stores::caldav
