/*
 * Turns the URL a user gave into the calendar collections a store can work with, and picks the one
 * for a kind of item. Discover goes by PROPFIND from that URL to the principal, the calendar home
 * and the home's members, and gathers what it learns in a Discovery. The later calls take that
 * Discovery and ask the server again where it does not hold the answer. URLs are kept decoded and
 * are encoded on their way into a request. An address the server hands back is compared with the
 * store's origin before it is followed or kept.
 */
#include "stores/caldav/discovery.h"

#include <algorithm>

#include "ferrymark/platform/error.h"
#include "stores/caldav/multistatus.h"
#include "stores/caldav/url.h"

namespace ferrymark::stores::caldav {
namespace {

// Five hops are followed: the counter in Propfind starts at 0, so the sixth redirect in a row
// meets 5 >= 5 and throws.
constexpr int kMostRedirects = 5;

// One body serves every PROPFIND here, so the same parsing works whether the URL turns out to be a
// principal, a home, a collection or a scheduling inbox.
constexpr const char* kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop>"
    "<D:resourcetype/><D:displayname/><D:current-user-principal/><C:calendar-home-set/>"
    "<C:supported-calendar-component-set/><C:schedule-inbox-URL/>"
    "<C:schedule-default-calendar-URL/></D:prop></D:propfind>";

// The answer to one PROPFIND, split into the resource asked about and the rest.
struct Found {
  // Callers build on this address rather than the one they asked for, so that later requests do
  // not go through the redirects again.
  std::string url;  // where the answer came from, redirects followed
  MultistatusResponse response;
  std::vector<MultistatusResponse> others;  // Depth 1: the members
};

// Other 3xx statuses are not followed; in Propfind they end as nullopt, like any status that is
// not 207.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// PROPFIND of the discovery properties; nullopt when the server has nothing there (404, 405...).
std::optional<Found> Propfind(HttpClient& http, std::string url, const char* depth) {
  // Each round sends the request again with the same method, depth and body, which is why libcurl
  // is not left to follow redirects itself.
  for (int redirects = 0;; ++redirects) {
    const Response answer = http.Request(
        "PROPFIND", EncodedUrl(url),
        {{"Content-Type", "application/xml; charset=utf-8"}, {"Depth", depth}}, kPropfindBody);
    const auto location = answer.headers.Find("Location");
    // This test stands before the one that follows, so a redirect loop ends in an error that names
    // the cause rather than in nullopt.
    if (IsRedirect(answer.status) && location && redirects >= kMostRedirects) {
      throw Error("PROPFIND " + ShownUrl(EncodedUrl(url)) +
                  ": the server redirects again and "
                  "again (more than " +
                  std::to_string(kMostRedirects) + " times); check the store URL or the server.");
    }
    if (IsRedirect(answer.status) && location) {
      // Location may be relative, so it is resolved against the URL that was just asked, not the
      // first one.
      const std::string next = Resolve(EncodedUrl(url), *location);
      // Credentials are for the server the user named; another one is not followed.
      if (OriginOf(next) != OriginOf(url)) {
        throw Error("PROPFIND " + ShownUrl(EncodedUrl(url)) + ": the server sends the store to " +
                    ShownUrl(EncodedUrl(next)) + "; give that URL as the store if it is meant.");
      }
      url = next;
      continue;
    }
    // A 401 throws, since as nullopt it would be reported as nothing being there and send the user
    // to check the URL instead of the credentials.
    if (answer.status == 401) throw Error(DescribeStatus("PROPFIND", EncodedUrl(url), answer));
    // This takes in a redirect without a Location and a server failure too: the caller learns just
    // that there was no usable answer.
    if (answer.status != 207) return std::nullopt;
    const Multistatus multistatus = ParseMultistatus(answer.body, EncodedUrl(url));
    Found found{url, {}, {}};
    // The first response that matches the URL becomes `response`; everything else, even a second
    // match, goes to `others`.
    bool self = false;
    for (const auto& response : multistatus.responses) {
      // Both sides are brought to the collection form, so an answer for /cal matches a request for
      // /cal/.
      if (!self && AsCollectionUrl(response.href) == AsCollectionUrl(url)) {
        found.response = response;
        self = true;
      } else {
        found.others.push_back(response);
      }
    }
    // At Depth 0 the answer is about the one resource asked for, so its first response can stand
    // for it under any href. At Depth 1 that would be a guess between the collection and its
    // members, so `response` stays empty there.
    if (!self && !multistatus.responses.empty() && std::string(depth) == "0") {
      found.response = multistatus.responses.front();  // a server that names it otherwise
      found.others.clear();
    }
    return found;
  }
}

// Discovery follows only what lies on the store's own server: a principal, home or collection
// elsewhere, or on plain http under an https store, would receive the user's tasks.
void RequireSameServer(const std::string& from, const std::string& url, const char* what) {
  // Callers run this before they send anything to `url`; the error then takes the place of the
  // request.
  if (SameOrigin(url, from)) return;
  throw Error("PROPFIND " + ShownUrl(EncodedUrl(from)) + ": the server names " + what + " " +
              ShownUrl(EncodedUrl(url)) + " on another server or scheme than the store's (" +
              ShownUrl(OriginOf(from)) +
              "); Ferrymark sends the user's tasks only to the store's own server. Give that URL "
              "as the store if it is meant.");
}

// For steps that discovery cannot do without: `what` names the thing expected there, for the
// message. Propfind's own errors pass through unchanged.
Found RequirePropfind(HttpClient& http, const std::string& url, const char* depth,
                      const char* what) {
  auto found = Propfind(http, url, depth);
  if (!found) {
    throw Error("PROPFIND " + ShownUrl(EncodedUrl(url)) + ": the server shows no " + what +
                " there; check the store URL.");
  }
  // The move matters: `found` is an optional, so returning its content plainly would copy the
  // whole list of responses.
  return std::move(*found);
}

// Both optional properties may be missing. Without a display name the collection answers to its
// path segment, and without a component set the list is empty, which Takes reads as taking
// everything.
CalendarCollection CollectionOf(const std::string& url, const PropStat& properties) {
  CalendarCollection collection;
  collection.url = AsCollectionUrl(url);
  collection.displayName = properties.displayName.value_or("");
  collection.components = properties.components.value_or(std::vector<std::string>());
  return collection;
}

// The default calendar the scheduling inbox names, where the server offers one on its own origin.
std::string DefaultCalendar(HttpClient& http, const std::string& start,
                            const std::optional<std::string>& inbox) {
  // The default calendar is a preference, so an inbox that is missing, elsewhere or unanswered
  // gives an empty string and the choice goes on without it. Errors that Propfind throws, such as
  // a 401, still end the discovery.
  if (!inbox || !SameOrigin(*inbox, start)) return "";
  const auto found = Propfind(http, *inbox, "0");
  const PropStat* properties = found ? found->response.Found() : nullptr;
  // The URL inside the answer is checked for its origin as well as the inbox was, since a server
  // may name a calendar anywhere.
  if (properties == nullptr || !properties->scheduleDefaultCalendarUrl ||
      !SameOrigin(*properties->scheduleDefaultCalendarUrl, start)) {
    return "";
  }
  // Preferred compares this with collection URLs as plain strings, so it needs the same trailing
  // slash.
  return AsCollectionUrl(*properties->scheduleDefaultCalendarUrl);
}

// The path /cal/work/ loses its slash and gives "work". When no slash is left, rfind gives npos,
// and npos + 1 wraps to 0, so the whole path is returned.
std::string LastSegment(const std::string& url) {
  std::string path = DecodedPath(url);
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path.substr(path.rfind('/') + 1);
}

std::string Parent(const std::string& url) {
  std::string collection = AsCollectionUrl(url);
  collection.pop_back();
  return collection.substr(0, collection.rfind('/') + 1);
}

// The collection the URL named comes first, and its twin in the home's list is left out. Listed
// twice, it would answer to its name twice and Named would refuse the name as ambiguous.
std::vector<CalendarCollection> Candidates(const Discovery& discovery) {
  std::vector<CalendarCollection> all;
  if (discovery.given) all.push_back(*discovery.given);
  for (const auto& collection : discovery.collections) {
    if (!discovery.given || collection.url != discovery.given->url) all.push_back(collection);
  }
  return all;
}

// `url` must be in the form AsCollectionUrl gives, as both callers pass it, because the comparison
// is of plain strings.
std::optional<CalendarCollection> ByUrl(HttpClient& http, const Discovery& discovery,
                                        const std::string& url) {
  for (const auto& collection : Candidates(discovery)) {
    if (collection.url == url) return collection;
  }
  // A collection outside the home, as a shared calendar may be.
  const auto found = Propfind(http, url, "0");
  // No answer, no properties found and a resource that is not a calendar all come to the same for
  // the caller: there is no such collection.
  const PropStat* properties = found ? found->response.Found() : nullptr;
  if (properties == nullptr || !properties->isCalendar) return std::nullopt;
  // The collection is recorded under the address that answered, which after a redirect differs
  // from `url`.
  return CollectionOf(found->url, *properties);
}

// Gives an empty string for no collections, which ChooseCollection relies on to say that the home
// has none.
std::string Listed(const std::vector<CalendarCollection>& collections) {
  std::string names;
  for (const auto& collection : collections) {
    names +=
        (names.empty() ? "" : ", ") + ShownUrl(EncodedUrl(collection.url)) +
        (collection.displayName.empty() ? "" : " (\"" + ShownText(collection.displayName) + "\")");
  }
  return names;
}

// The collections a name answers to: its display name or the last segment of its path.
std::vector<CalendarCollection> AnsweringTo(const Discovery& discovery, std::string_view name) {
  std::vector<CalendarCollection> answering;
  for (const auto& collection : Candidates(discovery)) {
    // One test for both, so a collection whose display name equals its path segment is taken once.
    if (collection.displayName == name || LastSegment(collection.url) == name) {
      answering.push_back(collection);
    }
  }
  return answering;
}

// A URL names one collection; a name must answer to one alone, for taking the first of several
// would move the store wherever another client's new collection of that name is listed.
std::optional<CalendarCollection> Named(HttpClient& http, const Discovery& discovery,
                                        std::string_view component, std::string_view nameOrUrl) {
  // front() needs a text that is not empty; ChooseCollection calls this just when a name was
  // given. A text that begins with a slash is read as a path, so such a display name cannot be
  // matched here.
  const bool isUrl = nameOrUrl.find("://") != std::string_view::npos || nameOrUrl.front() == '/';
  if (isUrl) {
    // The home is the base, so /cal/work/ gets the home's scheme and host, while a full URL keeps
    // its own and then has to pass the check below.
    const std::string url = AsCollectionUrl(Resolve(EncodedUrl(discovery.homeUrl), nameOrUrl));
    RequireSameServer(discovery.homeUrl, url, "the collection");
    return ByUrl(http, discovery, url);
  }
  auto answering = AnsweringTo(discovery, nameOrUrl);
  if (answering.size() > 1) {
    throw Error("Several calendar collections answer to \"" + ShownText(nameOrUrl) +
                "\": " + Listed(answering) + ". Name the one meant by its URL with " +
                OptionFor(component) + ".");
  }
  // No match is left to the caller, which words the error with the collections there are.
  if (answering.empty()) return std::nullopt;
  return std::move(answering.front());
}

// Used for a collection that refused a component, so its list holds at least one entry: an empty
// list would have taken it.
std::string ComponentsOf(const CalendarCollection& collection) {
  std::string components;
  for (const auto& component : collection.components) {
    components += (components.empty() ? "" : ", ") + ShownText(component);
  }
  return components;
}

// Of the collections, the one holding most of the store's own resources: the one earlier passes
// wrote to, wherever another client has moved a few of them. None when none holds any; several
// holding as many leave no way to tell, and the user is to name one.
std::optional<CalendarCollection> HoldingMostOwn(const std::vector<CalendarCollection>& fitting,
                                                 std::string_view component,
                                                 const CountOwnResources& countOwnResources) {
  // With counts 3, 7 and 7 the first is kept, the second clears it and raises `most` to 7, and the
  // third joins the second, so the two are reported as a tie. With 3, 7 and 2 the second wins.
  std::size_t most = 0;
  std::vector<CalendarCollection> holdingMost;
  for (const auto& collection : fitting) {
    const std::size_t own = countOwnResources(collection);
    // Zero is skipped on its own account: `most` starts at 0, so otherwise collections holding
    // nothing would tie with each other.
    if (own == 0 || own < most) continue;
    if (own > most) holdingMost.clear();
    most = own;
    holdingMost.push_back(collection);
  }
  if (holdingMost.size() > 1) {
    throw Error("The calendar collections " + Listed(holdingMost) + " each hold " +
                std::to_string(most) + " of this store's " + KindOf(component) +
                ", so Ferrymark cannot tell which one its earlier passes used. Name the one to "
                "use with " +
                OptionFor(component) + ", and later passes keep using it.");
  }
  if (holdingMost.empty()) return std::nullopt;
  return std::move(holdingMost.front());
}

// Of several collections that fit, the one holding most of the store's own resources, else the
// server's default, else the first in the server's order.
CalendarCollection Preferred(const std::vector<CalendarCollection>& fitting,
                             const Discovery& discovery, std::string_view component,
                             const CountOwnResources& countOwnResources) {
  // Counting may cost requests, so it is skipped when there is nothing to choose between. The
  // default argument is an empty function, and calling that would throw.
  if (fitting.size() > 1 && countOwnResources) {
    if (auto most = HoldingMostOwn(fitting, component, countOwnResources)) return *most;
  }
  for (const auto& collection : fitting) {
    // The server's default counts just as one of `fitting`: a default calendar that does not take
    // the component is passed over.
    if (!discovery.defaultCalendarUrl.empty() &&
        collection.url == AsCollectionUrl(discovery.defaultCalendarUrl)) {
      return collection;
    }
  }
  // `fitting` must not be empty; ChooseCollection checks that before it calls.
  return fitting.front();
}

// Makes the collection directly under the home, at an address that no collection listed there has.
CalendarCollection MakeCollection(HttpClient& http, const Discovery& discovery,
                                  std::string_view component) {
  const bool tasks = component == "VTODO";
  const std::string base = tasks ? "tasks" : component == "VEVENT" ? "calendar" : "collection";
  const std::string displayName = tasks ? "Tasks" : component == "VEVENT" ? "Calendar" : base;
  std::string url = discovery.homeUrl + base + "/";
  // With tasks/ and tasks-2/ in the list, the first round sets tasks-2/, the second tasks-3/, and
  // the test then fails and leaves that one. The number starts at 2 because the plain name counts
  // as the first.
  for (int n = 2; std::any_of(discovery.collections.begin(), discovery.collections.end(),
                              [&](const CalendarCollection& c) { return c.url == url; });
       ++n) {
    url = discovery.homeUrl + base + "-" + std::to_string(n) + "/";
  }
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>"
      "<D:displayname>" +
      displayName +
      "</D:displayname><C:supported-calendar-component-set>"
      "<C:comp name=\"" +
      std::string(component) +
      "\"/></C:supported-calendar-component-set>"
      "</D:prop></D:set></C:mkcalendar>";
  const Response answer = http.Request("MKCALENDAR", EncodedUrl(url),
                                       {{"Content-Type", "application/xml; charset=utf-8"}}, body);
  // MKCALENDAR answers 201 when the collection was made, so any other status, even another 2xx, is
  // reported as a failure.
  if (answer.status != 201) {
    throw Error("The calendar home " + ShownUrl(EncodedUrl(discovery.homeUrl)) +
                " has no collection for " + std::string(component) +
                " and making one failed: " + DescribeStatus("MKCALENDAR", EncodedUrl(url), answer));
  }
  // This is what was asked for, not what the server made of it; AddMadeCollection reads the
  // server's own description.
  return {url, displayName, {std::string(component)}};
}

}  // namespace

bool CalendarCollection::Takes(std::string_view component) const {
  // The comparison is exact, so the component must be written as the server writes it, "VTODO" and
  // not "vtodo".
  return components.empty() ||
         std::find(components.begin(), components.end(), component) != components.end();
}

// The order matters: each address comes from the answer before it, and is checked before the next
// request goes to it.
Discovery Discover(HttpClient& http, std::string_view url) {
  const std::string start = DecodedUrl(url);
  std::optional<Found> found;
  // A URL with a path already names something, so just the bare root is looked up through the
  // well-known address.
  if (DecodedPath(start) == "/")
    found = Propfind(http, OriginOf(start) + "/.well-known/caldav", "0");
  // Falls back to the URL itself when the well-known address gave no answer, or one in which no
  // property was found.
  if (!found || found->response.Found() == nullptr) {
    found = RequirePropfind(http, start, "0", "WebDAV resource");
  }

  Discovery discovery;
  const PropStat* properties = found->response.Found();
  if (properties == nullptr) {
    throw Error("PROPFIND " + ShownUrl(EncodedUrl(found->url)) +
                ": the server gives none of the CalDAV properties; check the store URL.");
  }
  // A server need not name a principal; the home can still come from the resource itself or from
  // the fallback below.
  discovery.principalUrl = properties->currentUserPrincipal.value_or("");
  if (!discovery.principalUrl.empty()) {
    RequireSameServer(found->url, discovery.principalUrl, "the principal");
  }
  if (properties->isCalendar) discovery.given = CollectionOf(found->url, *properties);

  // This is the inbox of the resource the URL named. When the principal has to be asked, its
  // answer replaces this one, even when it names no inbox.
  std::optional<std::string> inbox = properties->scheduleInboxUrl;
  // A home named right away saves the request to the principal.
  if (properties->calendarHomeSet) {
    discovery.homeUrl = *properties->calendarHomeSet;
  } else if (!discovery.principalUrl.empty()) {
    const Found principal = RequirePropfind(http, discovery.principalUrl, "0", "principal");
    const PropStat* principalProperties = principal.response.Found();
    if (principalProperties != nullptr && principalProperties->calendarHomeSet) {
      discovery.homeUrl = *principalProperties->calendarHomeSet;
    }
    if (principalProperties != nullptr) inbox = principalProperties->scheduleInboxUrl;
  }
  if (discovery.homeUrl.empty()) {
    // A server that names no home: the collection's parent, or the URL itself.
    discovery.homeUrl = discovery.given ? Parent(found->url) : found->url;
  }
  discovery.homeUrl = AsCollectionUrl(discovery.homeUrl);
  // Compared with the URL the user gave, and before the listing: MakeCollection later builds new
  // addresses under this home.
  RequireSameServer(start, discovery.homeUrl, "the calendar home");

  // Depth 1 brings the members in the same answer; the home's own entry lands in `response` and is
  // not looked at.
  const Found home = RequirePropfind(http, discovery.homeUrl, "1", "calendar home");
  for (const auto& member : home.others) {
    const PropStat* memberProperties = member.Found();
    // Inboxes, address books and plain folders drop out here, as do members on another origin.
    if (memberProperties != nullptr && memberProperties->isCalendar &&
        SameOrigin(member.href, discovery.homeUrl)) {
      discovery.collections.push_back(CollectionOf(member.href, *memberProperties));
    }
  }
  discovery.defaultCalendarUrl = DefaultCalendar(http, start, inbox);
  return discovery;
}

// Looks at the candidates rather than the home's list alone, so a collection the URL named counts
// even when it lies elsewhere.
bool HasCollectionFor(const Discovery& discovery, std::string_view component) {
  const auto candidates = Candidates(discovery);
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](const CalendarCollection& c) { return c.Takes(component); });
}

const char* OptionFor(std::string_view component) {
  return component == "VTODO" ? "--task-list" : "--calendar";
}

std::string KindOf(std::string_view component) {
  if (component == "VTODO") return "task items (VTODO)";
  if (component == "VEVENT") return "appointments (VEVENT)";
  return std::string(component);
}

// Brings the URL to the collection form first, so a remembered address without its last slash is
// still found without a request.
std::optional<CalendarCollection> FindCollection(HttpClient& http, const Discovery& discovery,
                                                 const std::string& url) {
  return ByUrl(http, discovery, AsCollectionUrl(url));
}

// Appends without looking for an entry at that URL, so it is to be called once for each collection
// made; a second entry would make its name ambiguous.
void AddMadeCollection(HttpClient& http, Discovery& discovery, const std::string& url) {
  const auto found = Propfind(http, AsCollectionUrl(url), "0");
  const PropStat* properties = found ? found->response.Found() : nullptr;
  if (properties == nullptr || !properties->isCalendar) return;
  discovery.collections.push_back(CollectionOf(found->url, *properties));
}

// Goes from the strongest sign of the user's wish to the weakest, and makes a collection as the
// last resort.
ChosenCollection ChooseCollection(HttpClient& http, const Discovery& discovery,
                                  std::string_view component, std::string_view nameOrUrl,
                                  const CountOwnResources& countOwnResources) {
  const auto candidates = Candidates(discovery);
  // A name settles the matter: when it cannot be used this throws, and does not fall back to
  // another collection the user did not mean.
  if (!nameOrUrl.empty()) {
    const auto named = Named(http, discovery, component, nameOrUrl);
    if (!named) {
      const std::string names = Listed(candidates);
      throw Error("No calendar collection named \"" + std::string(nameOrUrl) + "\" in " +
                  ShownUrl(EncodedUrl(discovery.homeUrl)) +
                  (names.empty() ? std::string("; it has none.") : "; there are: " + names + "."));
    }
    // Checked here rather than left to the first PUT, so the user can be shown the other
    // collections at once.
    if (!named->Takes(component)) {
      throw Error("The calendar collection " + ShownUrl(EncodedUrl(named->url)) + " cannot hold " +
                  KindOf(component) + ": the server says it takes only " + ComponentsOf(*named) +
                  ". Name one that takes them; there are: " + Listed(candidates) + ".");
    }
    return {std::move(*named), false};
  }
  // A collection the URL named wins over the home's without any counting.
  if (discovery.given && discovery.given->Takes(component)) return {*discovery.given, false};
  std::vector<CalendarCollection> fitting;
  for (const auto& collection : candidates) {
    if (collection.Takes(component)) fitting.push_back(collection);
  }
  if (!fitting.empty()) return {Preferred(fitting, discovery, component, countOwnResources), false};
  return {MakeCollection(http, discovery, component), true};
}

}  // namespace ferrymark::stores::caldav
