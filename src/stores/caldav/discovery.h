#pragma once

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

// The collection for one kind of item ("VTODO" or "VEVENT"): the one `nameOrUrl` names (its
// display name, the last segment of its path, or its URL), else the collection the URL named
// when it takes the component, else the home's first that takes it, else a new one made with
// MKCALENDAR for that component alone. A name that matches nothing throws ferrymark::Error listing
// the collections there are.
ChosenCollection ChooseCollection(HttpClient& http, const Discovery& discovery,
                                  std::string_view component, std::string_view nameOrUrl);

}  // namespace ferrymark::stores::caldav
