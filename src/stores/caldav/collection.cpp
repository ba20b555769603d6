/*
 * Reads and writes the items of one CalDAV collection over HTTP and keeps the local cache in step
 * with it. Load lists the collection by sync token, or by PROPFIND when that is refused, merges
 * the result with the cached ETags, takes unchanged texts from the cache and fetches the rest
 * through Multiget. A save runs PutRequest, the request itself, PutTaken, and ReadBack when the
 * answer gave no ETag. Writes to an existing item carry the ETag the caller holds, so a change
 * made elsewhere ends in ChangedOnServer. URLs are held decoded and encoded for each request.
 */
#include "stores/caldav/collection.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "stores/caldav/multistatus.h"
#include "stores/caldav/url.h"
#include "stores/ical/resource.h"

namespace ferrymark::stores::caldav {
namespace {

constexpr const char* kXmlType = "application/xml; charset=utf-8";
constexpr const char* kCalendarType = "text/calendar; charset=utf-8";
constexpr int kMostSyncRounds = 1000;  // a server that truncates its answers forever

// Quotes pass through unchanged, so the result fits element text but not an attribute value.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The href as a request body names it: its path when on the collection's server.
std::string HrefText(const std::string& href, const std::string& collectionUrl) {
  const std::string encoded = EncodedUrl(href);
  // Decoding before encoding gives one spelling of the path, whichever characters the href had
  // escaped. An href on another origin keeps its full URL, since a path alone would point at the
  // collection's server.
  if (OriginOf(href) == OriginOf(collectionUrl)) return PercentEncodePath(DecodedPath(href));
  return encoded;
}

bool IsSuccess(long status) {
  return status >= 200 && status < 300;
}

bool IsChangedOnServer(long status) {
  // 412 is the answer to a failed If-Match or If-None-Match; 409 is treated the same way. The
  // write paths test this before they look at other failures.
  return status == 412 || status == 409;
}

// The answers by which a server refuses a sync token or the sync-collection report itself.
bool IsSyncRefusal(long status) {
  // These statuses make ListBySync return nothing instead of throwing, which lets Load fall back
  // to another way of listing. A status outside this set, such as 401 or 404, ends the pass with
  // an error.
  return status == 400 || status == 403 || status == 405 || status == 409 || status == 415 ||
         status == 500 || status == 501;
}

std::string ChangedText(std::string_view method, const std::string& href, long status) {
  return std::string(method) + " " + ShownUrl(EncodedUrl(href)) +
         ": the item changed on the server since it was read (" + std::to_string(status) +
         "); nothing was overwritten, and the server's version comes back with the next pass.";
}

// A 207 answer to a PUT or DELETE: the first inner failure, 0 when every part succeeded.
long InnerFailure(const Multistatus& answer) {
  for (const auto& response : answer.responses) {
    // Status 0 is not taken as a failure, so such a response is judged by its propstats: one with
    // status 0 and a propstat of 403 gives 403.
    if (response.status != 0 && !IsSuccess(response.status)) return response.status;
    for (const auto& propStat : response.propStats) {
      if (propStat.status != 0 && !IsSuccess(propStat.status)) return propStat.status;
    }
  }
  return 0;
}

std::string NoEtagText(std::string_view method, const std::string& href) {
  return std::string(method) + " " + ShownUrl(EncodedUrl(href)) +
         ": the server gives the item no usable ETag, without which it cannot be written without "
         "risk of overwriting another client's change unseen; Ferrymark leaves it as it is on the "
         "server.";
}

std::string RefusalText(std::string_view method, const std::string& href, const Response& answer) {
  // The error body's condition elements are compared as a namespace in braces followed by the
  // name. The first known condition picks the message; a body with none of them falls through to
  // the general description of the status.
  const auto conditions = ParseErrorConditions(answer.body);
  const auto has = [&](const char* name) {
    return std::find(conditions.begin(), conditions.end(),
                     std::string("{") + kCalDavNamespace + "}" + name) != conditions.end();
  };
  const std::string what = std::string(method) + " " + ShownUrl(EncodedUrl(href)) + ": ";
  if (has("supported-calendar-component")) {
    return what + "the collection does not take this kind of item (" +
           std::to_string(answer.status) +
           " supported-calendar-component); choose a collection that takes it with "
           "--task-list or --calendar.";
  }
  if (has("valid-calendar-data") || has("valid-calendar-object-resource")) {
    return what + "the server refused the item's iCalendar data (" + std::to_string(answer.status) +
           ").";
  }
  if (has("no-uid-conflict")) {
    return what + "another item on the server has the same UID (" + std::to_string(answer.status) +
           ").";
  }
  return DescribeStatus(method, EncodedUrl(href), answer);
}

// The ETag as the server sent it when HTTP's grammar allows it, else none: a tag that cannot be
// sent back as it came is no tag to write with.
std::string UsableEtag(const std::optional<std::string>& etag) {
  // An empty string stands for "no ETag" from here on: Load then fetches the text instead of
  // asking the cache, and PutRequest and Delete refuse to write with it.
  return etag && IsEntityTag(*etag) ? *etag : std::string();
}

// The iCalendar text with its line ends as one: an answer in XML has lost its CRs.
std::string WithoutCarriageReturns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

bool IsWebPage(const Response& answer) {
  const auto type = answer.headers.Find("Content-Type");
  // Only the first nine characters are compared, without regard to case, so "Text/HTML;
  // charset=utf-8" counts as a web page. An empty body never does, whatever its type.
  return type && !answer.body.empty() && ::strncasecmp(type->c_str(), "text/html", 9) == 0;
}

bool IsUrlSafe(std::string_view uid) {
  // Barring a leading dot keeps out "." and "..", which a URL path would resolve to another
  // folder.
  if (uid.empty() || uid.size() > 200 || uid.front() == '.') return false;
  return std::all_of(uid.begin(), uid.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

}  // namespace

// The cache is built from options_ and url_, so the class must declare both before cache_: C++
// initialises members in the order of declaration, not of this list.
Collection::Collection(HttpClient& http, std::string_view url, CollectionOptions options)
    : http_(http),
      url_(AsCollectionUrl(DecodedUrl(url))),
      options_(std::move(options)),
      cache_(options_.cacheFolder, url_) {
  // A batch size of 0 would keep the loop in Multiget from ever advancing.
  options_.multigetBatch = std::max<std::size_t>(options_.multigetBatch, 1);
}

// An empty token asks for the full list, any other for the changes since it. Sync level 1 limits
// the answer to the collection's direct members.
Outgoing Collection::SyncRequest(const std::string& token) const {
  return {"REPORT", EncodedUrl(url_), {{"Content-Type", kXmlType}, {"Depth", "0"}},
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token>" +
              XmlEscaped(token) +
              "</D:sync-token><D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop>"
              "</D:sync-collection>"};
}

// Gives the request Load would send first, so that a caller can send it ahead and pass the answer
// to Load. The cached state must not change in between: Load reads it again and applies the
// answer's changes to the ETags it finds there.
std::optional<Outgoing> Collection::FirstListingRequest() const {
  const CachedState state = cache_.ReadState();
  if (!state.syncOffered) return std::nullopt;
  return SyncRequest(state.syncToken);
}

std::optional<Listing> Collection::ListBySync(const std::string& token,
                                              std::optional<Response> firstAnswer) {
  Listing listing;
  // Decided by the token the listing started from, not by later rounds: a full listing cut into
  // three parts is still complete, because the parts add up in one Listing.
  listing.complete = token.empty();
  std::string from = token;
  for (int round = 0; round < kMostSyncRounds; ++round) {
    Response answer;
    if (firstAnswer) {
      answer = std::move(*firstAnswer);
      // A moved-from optional still holds a value, so without the reset each further round would
      // take the spent answer again instead of sending a request.
      firstAnswer.reset();
    } else {
      const Outgoing request = SyncRequest(from);
      answer = http_.Request(request.method, request.url, request.headers, request.body);
    }
    // A refusal in a later round also drops what earlier rounds collected; the caller starts over
    // with another listing.
    if (IsSyncRefusal(answer.status)) return std::nullopt;
    if (answer.status != 207) throw Error(DescribeStatus("REPORT", EncodedUrl(url_), answer));
    const Multistatus multistatus = ParseMultistatus(answer.body, EncodedUrl(url_));
    bool truncated = false;
    for (const auto& response : multistatus.responses) {
      if (AsCollectionUrl(response.href) == url_) {
        // A 507 on the collection's own href means that the server cut the list short and that
        // more follows from the new token.
        truncated = truncated || response.status == 507;
        continue;
      }
      // Tested before the properties, since a removed member comes with a status and no properties
      // to find.
      if (response.status == 404 || response.status == 410) {
        RequireMember(response.href, "lists");
        listing.removed.push_back(response.href);
        continue;
      }
      const PropStat* found = response.Found();
      if (found == nullptr || found->isCollection) continue;
      RequireMember(response.href, "lists");
      listing.items.push_back({response.href, UsableEtag(found->etag)});
    }
    // Checked before the token is kept or sent back, because XmlEscaped would let a control
    // character through into the next request body.
    if (multistatus.syncToken && HasControlCharacter(*multistatus.syncToken)) {
      throw Error("REPORT " + ShownUrl(EncodedUrl(url_)) + ": the server's sync token " +
                  ShownText(*multistatus.syncToken) +
                  " holds a control character; check the server.");
    }
    listing.syncToken = multistatus.syncToken;
    // Another round needs a cut list and a token that moved on. Starting from "A", a cut answer
    // with token "B" leads to a request from "B"; a cut answer with "A" again would only repeat
    // itself, so the listing ends there.
    if (!truncated || !multistatus.syncToken || *multistatus.syncToken == from) return listing;
    from = *multistatus.syncToken;
  }
  throw Error("REPORT " + ShownUrl(EncodedUrl(url_)) +
              ": the server cut its list of changes short again and again; try again later.");
}

// Depth 1 returns the collection along with its direct members, so its own entry is skipped, as
// are collections inside it.
Listing Collection::ListByPropfind() {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/></D:prop></D:propfind>";
  const Response answer = http_.Request("PROPFIND", EncodedUrl(url_),
                                        {{"Content-Type", kXmlType}, {"Depth", "1"}}, body);
  if (answer.status != 207) throw Error(DescribeStatus("PROPFIND", EncodedUrl(url_), answer));
  Listing listing;
  for (const auto& response : ParseMultistatus(answer.body, EncodedUrl(url_)).responses) {
    const PropStat* found = response.Found();
    if (AsCollectionUrl(response.href) == url_ || found == nullptr || found->isCollection) continue;
    RequireMember(response.href, "lists");
    listing.items.push_back({response.href, UsableEtag(found->etag)});
  }
  return listing;
}

// Fetches the given items in batches: 250 hrefs with a batch size of 100 make the ranges 0-99,
// 100-199 and 200-249. Items gone since the listing are missing from the result, and its order
// need not follow `hrefs`, so Load sorts afterwards.
std::vector<FetchedItem> Collection::Multiget(const std::vector<std::string>& hrefs) {
  std::vector<FetchedItem> fetched;
  std::set<std::string> answered;
  // The batches go out several at once (HttpClient::RequestAll), each answer taken as it comes.
  std::vector<Outgoing> batches;
  for (std::size_t first = 0; first < hrefs.size(); first += options_.multigetBatch) {
    const std::size_t last = std::min(hrefs.size(), first + options_.multigetBatch);
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<C:calendar-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
        "<D:prop><D:getetag/><C:calendar-data/></D:prop>";
    for (std::size_t i = first; i < last; ++i) {
      body += "<D:href>" + XmlEscaped(HrefText(hrefs[i], url_)) + "</D:href>";
    }
    body += "</C:calendar-multiget>";
    batches.push_back(
        {"REPORT", EncodedUrl(url_), {{"Content-Type", kXmlType}, {"Depth", "1"}}, std::move(body)});
  }
  const auto take = [&](std::size_t batch, const Response& answer) {
    if (answer.status != 207) throw Error(DescribeStatus("REPORT", EncodedUrl(url_), answer));
    // The batch number leads back to the hrefs it asked for, by the same arithmetic that built the
    // batches: batch 2 of 250 hrefs at 100 each starts at 200 and ends before 250.
    const std::size_t first = batch * options_.multigetBatch;
    const std::size_t last = std::min(hrefs.size(), first + options_.multigetBatch);
    const std::set<std::string> asked(hrefs.begin() + static_cast<std::ptrdiff_t>(first),
                                      hrefs.begin() + static_cast<std::ptrdiff_t>(last));
    for (const auto& response : ParseMultistatus(answer.body, EncodedUrl(url_)).responses) {
      const PropStat* found = response.Found();
      // Items this batch did not ask for, and second answers for the same item, are ignored. The
      // match is on the exact href, so an item answered under another spelling counts as left out
      // and is asked for below.
      if (!asked.count(response.href) || answered.count(response.href)) continue;
      if (response.status == 404 || response.status == 410) {
        answered.insert(response.href);  // gone since the listing
        continue;
      }
      // Not marked as answered, so the GET loop below asks for this item by itself.
      if (found == nullptr || !found->calendarData) continue;
      answered.insert(response.href);
      RequireItemSize(response.href, *found->calendarData);
      fetched.push_back({response.href, UsableEtag(found->etag), *found->calendarData});
    }
  };
  std::string failure;
  http_.RequestAll(
      batches, [&](std::size_t batch, Response answer) { take(batch, answer); },
      [&](std::size_t, const std::string& description) {
        // Only the first failure is kept, to be thrown once RequestAll has returned.
        if (failure.empty()) failure = description;
      });
  if (!failure.empty()) throw Error(failure);
  // What the server left out of its answers, asked for one by one.
  for (const auto& href : hrefs) {
    if (answered.count(href)) continue;
    // Marking the href before the request means that one given twice is fetched once.
    answered.insert(href);
    const Response answer = http_.Request("GET", EncodedUrl(href), {});
    if (answer.status == 404 || answer.status == 410) continue;
    if (answer.status != 200) throw Error(DescribeStatus("GET", EncodedUrl(href), answer));
    RequireItemSize(href, answer.body);
    fetched.push_back({href, UsableEtag(answer.headers.Find("ETag")), answer.body});
  }
  return fetched;
}

// `firstAnswer` must be the answer to the request FirstListingRequest gave; it goes unused when
// the state says sync is not offered. The result is sorted by href.
std::vector<FetchedItem> Collection::Load(std::optional<Response> firstAnswer) {
  CachedState state = cache_.ReadState();
  std::optional<Listing> listing;
  if (state.syncOffered) {
    listing = ListBySync(state.syncToken, std::move(firstAnswer));
    // A refusal may concern only the old token, so the full list is asked for before sync is given
    // up. With an empty token that was already the question, and asking again would gain nothing.
    if (!listing && !state.syncToken.empty()) listing = ListBySync("");
  }
  if (!listing) {
    listing = ListByPropfind();
    // Once written to the cache, this sends later passes straight to PROPFIND, and
    // FirstListingRequest returns nothing.
    state.syncOffered = false;
  }

  // The collection now: the cached one with the changes, or the whole listing. An href listed
  // twice counts once, with the ETag listed last.
  std::map<std::string, std::string> current =
      listing->complete ? decltype(current)() : state.etags;
  for (const auto& href : listing->removed) current.erase(href);
  for (const auto& item : listing->items) current[item.href] = item.etag;
  for (const auto& [href, etag] : state.etags) {
    if (!current.count(href) && !options_.cacheReadOnly) cache_.ForgetItem(href);
  }

  std::vector<FetchedItem> items;
  std::vector<std::string> missing;
  for (const auto& [href, etag] : current) {
    // An item without an ETag is fetched on every pass, as nothing could show that a kept text is
    // still current.
    auto text = etag.empty() ? std::nullopt : cache_.ReadItem(href, etag);
    if (text) {
      items.push_back({href, etag, std::move(*text)});
      continue;
    }
    missing.push_back(href);
  }
  for (auto& item : Multiget(missing)) {
    if (!options_.cacheReadOnly) cache_.WriteItem(item.href, item.etag, item.text);
    items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end(),
            [](const FetchedItem& a, const FetchedItem& b) { return a.href < b.href; });

  // Rebuilt from the items in hand, not from the listing, so each ETag belongs to the text fetched
  // with it. If the listing said "1" and the fetch brought "2", "2" is recorded; an item that
  // vanished in between drops out.
  state.etags.clear();
  for (const auto& item : items) state.etags[item.href] = item.etag;
  state.syncToken = state.syncOffered ? listing->syncToken.value_or("") : "";
  // Written last: if a fetch throws before this, the old token stays and the next pass is told of
  // the same changes again.
  if (!options_.cacheReadOnly) cache_.WriteState(state);
  return items;
}

std::optional<FetchedItem> Collection::Get(const std::string& href) {
  RequireMember(href, "would have Ferrymark read");
  const std::string url = EncodedUrl(href);
  const Response answer = http_.Request("GET", url, {});
  if (answer.status == 404 || answer.status == 410) return std::nullopt;
  if (answer.status != 200) throw Error(DescribeStatus("GET", url, answer));
  RequireItemSize(href, answer.body);
  return FetchedItem{href, UsableEtag(answer.headers.Find("ETag")), answer.body};
}

void Collection::Remember(const std::string& href, const std::string& etag,
                          const std::string& text) {
  // Keeps the text only; the ETags and token in the cached state stay as Load left them. When the
  // next listing reports this ETag, Load finds the text without a fetch.
  cache_.WriteItem(href, etag, text);
}

// Without `ifMatch` the request creates an item, with it the request replaces one. An empty string
// is not the same as none: it throws rather than turning into a create.
Outgoing Collection::PutRequest(const std::string& href, const std::string& text,
                                const std::optional<std::string>& ifMatch) const {
  RequireMember(href, "would have Ferrymark write");
  HeaderFields headers = {{"Content-Type", kCalendarType}};
  if (ifMatch) {
    // An empty or malformed tag would make the PUT unconditional: another client's change
    // would be overwritten unseen.
    if (!IsEntityTag(*ifMatch)) throw Error(NoEtagText("PUT", href));
    headers.emplace_back("If-Match", *ifMatch);
  } else {
    // Makes the server refuse with 412 when the href is already taken, so a create cannot replace
    // an existing item.
    headers.emplace_back("If-None-Match", "*");
  }
  return {"PUT", EncodedUrl(href), std::move(headers), text};
}

// Returns the item's new ETag, which is empty when even reading back gives no usable one.
std::string Collection::Put(const std::string& href, const std::string& text,
                            const std::optional<std::string>& ifMatch) {
  const Outgoing put = PutRequest(href, text, ifMatch);
  const Response answer = http_.Request(put.method, put.url, put.headers, put.body);
  if (auto etag = PutTaken(href, text, answer)) return *etag;
  return ReadBack(href, answer.status);
}

// Judges the answer to a PUT. Nothing returned means that the server took the item without naming
// a usable ETag, and the caller goes on to ReadBack; failures throw.
std::optional<std::string> Collection::PutTaken(const std::string& href, const std::string& text,
                                                const Response& answer) {
  const std::string url = EncodedUrl(href);
  if (IsChangedOnServer(answer.status))
    throw ChangedOnServer(ChangedText("PUT", href, answer.status));
  if (answer.status == 207) {
    const long failure = InnerFailure(ParseMultistatus(answer.body, url));
    if (IsChangedOnServer(failure)) throw ChangedOnServer(ChangedText("PUT", href, failure));
    if (failure != 0) {
      Response inner = answer;
      // The copy carries the inner status, so the message names the actual failure, such as 507,
      // and not the 207 around it.
      inner.status = failure;
      throw Error(DescribeStatus("PUT", url, inner));
    }
  } else if (!IsSuccess(answer.status)) {
    throw Error(RefusalText("PUT", href, answer));
  }
  // A login page can come with status 200, which the status checks above let through.
  if (IsWebPage(answer)) {
    throw Error("PUT " + ShownUrl(url) + ": the server answered " + std::to_string(answer.status) +
                " with a web page, not as a CalDAV server answers a save, so the item may not be "
                "stored; check the store URL, or a proxy or login page in the way.");
  }
  if (const auto etag = answer.headers.Find("ETag");
      etag && IsEntityTag(*etag) && answer.status != 207) {
    Remember(href, *etag, text);
    return *etag;
  }
  return std::nullopt;
}

std::string Collection::ReadBack(const std::string& href, long putStatus) {
  // Stored, but the server did not say at which ETag: read it back to learn it, and to see that
  // it is there.
  const std::string url = EncodedUrl(href);
  const Response stored = http_.Request("GET", url, {});
  if (stored.status != 200 || IsWebPage(stored) ||
      stored.body.find("BEGIN:VCALENDAR") == std::string::npos) {
    throw Error("PUT " + ShownUrl(url) + ": the server answered " + std::to_string(putStatus) +
                ", but reading the item back " +
                (stored.status != 200 ? "answered " + std::to_string(stored.status)
                                      : std::string("gave no iCalendar data")) +
                ", so the item is not stored; check the server.");
  }
  const std::string etag = UsableEtag(stored.headers.Find("ETag"));
  // The server's text is cached rather than the one sent, since the server may have altered it
  // while storing.
  Remember(href, etag, stored.body);
  return etag;
}

// Finds an ETag to write with, provided the item still reads as it did in `asRead`. Text and tag
// come from a single GET, so the tag belongs to the very text compared. `method` only names the
// intended write in messages.
std::string Collection::CurrentEtag(const std::string& href, const std::string& asRead,
                                    const char* method) {
  RequireMember(href, "would have Ferrymark write");
  const std::string url = EncodedUrl(href);
  const Response current = http_.Request("GET", url, {});
  if (current.status == 404 || current.status == 410 ||
      (current.status == 200 &&
       WithoutCarriageReturns(current.body) != WithoutCarriageReturns(asRead))) {
    throw ChangedOnServer(ChangedText(method, href, current.status));
  }
  if (current.status != 200) throw Error(DescribeStatus("GET", url, current));
  const std::string etag = UsableEtag(current.headers.Find("ETag"));
  if (etag.empty()) throw Error(NoEtagText(method, href));
  return etag;
}

void Collection::Delete(const std::string& href, const std::string& etag) {
  RequireMember(href, "would have Ferrymark delete");
  if (!IsEntityTag(etag)) throw Error(NoEtagText("DELETE", href));
  HeaderFields headers{{"If-Match", etag}};
  const std::string url = EncodedUrl(href);
  const Response answer = http_.Request("DELETE", url, headers);
  if (IsChangedOnServer(answer.status)) {
    throw ChangedOnServer(ChangedText("DELETE", href, answer.status));
  }
  if (answer.status == 207) {
    const long failure = InnerFailure(ParseMultistatus(answer.body, url));
    if (IsChangedOnServer(failure)) throw ChangedOnServer(ChangedText("DELETE", href, failure));
    // An item that is already gone is what a delete wants, so 404 and 410 count as success here
    // and in the plain answer below.
    if (failure != 0 && failure != 404 && failure != 410) {
      Response inner = answer;
      inner.status = failure;
      throw Error(DescribeStatus("DELETE", url, inner));
    }
  } else if (!IsSuccess(answer.status) && answer.status != 404 && answer.status != 410) {
    throw Error(RefusalText("DELETE", href, answer));
  }
  cache_.ForgetItem(href);
}

// `what` completes the message's opening, "The server ...", so it must be a verb phrase such as
// "lists". Multiget makes no such check itself and relies on the listings having made it.
void Collection::RequireMember(const std::string& href, const char* what) const {
  if (IsMemberOf(href, url_)) return;
  throw Error("The server " + std::string(what) + " " + ShownUrl(EncodedUrl(href)) +
              " as an item of the collection " + ShownUrl(EncodedUrl(url_)) +
              ", but it lies outside that collection; Ferrymark reads and writes only items "
              "inside the collections it uses, on the store's server. Nothing was written there; "
              "check the server or choose another collection.");
}

void Collection::RequireItemSize(const std::string& href, const std::string& text) const {
  if (text.size() <= options_.mostItemBytes) return;
  const auto mebibytes = [](std::size_t bytes) {
    // Whole mebibytes are rounded down: 5767168 bytes, which is 5.5 MiB, shows as "5 MiB". Sizes
    // under 1048576 are shown in bytes.
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB"
                               : std::to_string(bytes) + " bytes";
  };
  throw Error("The resource " + ShownUrl(EncodedUrl(href)) + " on the server holds " +
              mebibytes(text.size()) + ", more than the " + mebibytes(options_.mostItemBytes) +
              " an item may have. Ferrymark leaves it untouched; move it out of the collection, "
              "then try again.");
}

std::string Collection::NewHref(std::string_view name) const {
  // A name such as "a1-b" becomes "a1-b.ics", while "a/b" is replaced by a new UUID. Whether the
  // href is free is not checked here; the If-None-Match header of a creating PUT settles that.
  return url_ + (IsUrlSafe(name) ? std::string(name) : ical::NewUuid()) + ".ics";
}

}  // namespace ferrymark::stores::caldav
