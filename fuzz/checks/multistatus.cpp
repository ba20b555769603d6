/*
 * Feeds arbitrary text to the CalDAV answer parsers as though it had come from one fixed request
 * URL. A refusal by ParseMultistatus is acceptable if its message names that URL, and it ends the
 * check. Otherwise each response is walked, and its hrefs, statuses and chosen propstat must meet
 * the rules that the helpers here state.
 */
#include "stores/caldav/multistatus.h"

#include <string>

#include "checks.h"
#include "ferrymark/platform/error.h"
#include "require.h"
#include "stores/caldav/url.h"

namespace ferrymark::fuzz {
namespace {

namespace caldav = stores::caldav;

constexpr const char* kRequestUrl = "http://cal.example:8080/user/tasks/";

// An href as the store keeps it: absolute, and the same again after the trip through the encoded
// form that requests send.
void RequireUsableHref(const std::string& href, const char* what) {
  Require(!caldav::OriginOf(href).empty(), std::string(what) + " is absolute: " + href);
  Require(caldav::DecodedUrl(caldav::EncodedUrl(href)) == href,
          std::string(what) + " reads back from the form a request sends: " + href);
}

void RequireStatus(long status, const char* what) {
  Require(status == 0 || (status >= 100 && status <= 599),
          std::string(what) + " is an HTTP status or none");
}

}  // namespace

void CheckMultistatus(std::string_view input) {
  caldav::ParseErrorConditions(input);  // never fails: a body that is no DAV:error has none
  caldav::Multistatus multistatus;
  try {
    multistatus = caldav::ParseMultistatus(input, kRequestUrl);
  } catch (const Error& error) {
    // The literal repeats kRequestUrl, so the two must change together.
    Require(error.Description().find("http://cal.example:8080/user/tasks/") != std::string::npos,
            "a refused answer names the URL it came from");
    return;
  }
  for (const auto& response : multistatus.responses) {
    RequireUsableHref(response.href, "a response's href");
    for (const auto& other : response.otherHrefs) RequireUsableHref(other, "a further href");
    RequireStatus(response.status, "a response's status");
    for (const auto& propStat : response.propStats) {
      RequireStatus(propStat.status, "a propstat's status");
      if (propStat.currentUserPrincipal) {
        RequireUsableHref(*propStat.currentUserPrincipal, "a principal's href");
      }
      if (propStat.calendarHomeSet) RequireUsableHref(*propStat.calendarHomeSet, "a home's href");
    }
    // Null is a valid result here, since a response need not hold a successful propstat. Only a
    // propstat that is returned must have a status from 200 to 299.
    const auto* found = response.Found();
    Require(found == nullptr || (found->status >= 200 && found->status < 300),
            "the propstat found holds a success");
  }
}

}  // namespace ferrymark::fuzz
