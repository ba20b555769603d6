#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The WebDAV multistatus (207) answers a CalDAV server gives, read by namespace, whatever
// prefixes the server chose.
namespace ferrymark::stores::caldav {

// The properties of one propstat, those the store asks for.
struct PropStat {
  long status = 0;                          // of the propstat, 0 when it states none
  std::optional<std::string> etag;          // DAV:getetag, exactly as sent
  std::optional<std::string> calendarData;  // CALDAV:calendar-data
  std::optional<std::string> displayName;   // DAV:displayname
  std::optional<std::string> syncToken;     // DAV:sync-token
  bool isCollection = false;                // DAV:resourcetype holds DAV:collection
  bool isCalendar = false;                  // ... and CALDAV:calendar
  // CALDAV:supported-calendar-component-set, "VTODO", "VEVENT" ...; nullopt when not sent.
  std::optional<std::vector<std::string>> components;
  std::optional<std::string> currentUserPrincipal;  // resolved, decoded URL of its href
  std::optional<std::string> calendarHomeSet;       // resolved, decoded URL of its (first) href
  std::optional<std::string> scheduleInboxUrl;      // CALDAV:schedule-inbox-URL, likewise
  // CALDAV:schedule-default-calendar-URL (of a scheduling inbox), likewise.
  std::optional<std::string> scheduleDefaultCalendarUrl;
};

struct MultistatusResponse {
  // The href, resolved against the request's URL and percent-decoded (see url.h); further
  // hrefs of a status-only response follow in `otherHrefs`.
  std::string href;
  std::vector<std::string> otherHrefs;
  long status = 0;  // of the response as a whole, 0 when only its propstats state one
  std::vector<PropStat> propStats;
  std::vector<std::string> errors;  // DAV:error conditions, as "{namespace}name"
  std::string description;          // DAV:responsedescription

  // The first propstat with a 2xx status; nullptr when none.
  const PropStat* Found() const;
};

struct Multistatus {
  std::vector<MultistatusResponse> responses;
  std::optional<std::string> syncToken;  // the sync-collection answer's new token
};

// Parses a 207 body. Malformed XML, or a document that is no DAV:multistatus, throws
// ferrymark::Error naming the URL and the fault.
Multistatus ParseMultistatus(std::string_view body, std::string_view requestUrl);

// The conditions of a DAV:error body (a 403 or 409 answer), as "{namespace}name"; empty when
// the body is none.
std::vector<std::string> ParseErrorConditions(std::string_view body);

inline constexpr const char* kDavNamespace = "DAV:";
inline constexpr const char* kCalDavNamespace = "urn:ietf:params:xml:ns:caldav";

}  // namespace ferrymark::stores::caldav
