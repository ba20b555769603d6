#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/error.h"
#include "stores/caldav/cache.h"
#include "stores/caldav/http.h"

// One calendar collection on a CalDAV server: what it holds, and writing to it.
namespace ferrymark::stores::caldav {

// A save or delete refused because the item changed on the server since it was read (412, 409).
class ChangedOnServer : public Error {
 public:
  using Error::Error;
};

// The most one item's text may hold, as the folder store's item files.
inline constexpr std::size_t kMostItemBytes = std::size_t{64} << 20;

struct ListedItem {
  std::string href;  // decoded absolute URL (url.h), a member of the collection
  std::string etag;  // exactly as the server sent it; empty when it sent none that HTTP allows
};

struct Listing {
  std::vector<ListedItem> items;     // what changed since the token, or all with `complete`
  std::vector<std::string> removed;  // hrefs gone since the token
  bool complete = true;              // `items` is the whole collection
  std::optional<std::string> syncToken;
};

struct FetchedItem {
  std::string href;
  std::string etag;
  std::string text;  // the iCalendar resource as the server holds it
};

struct CollectionOptions {
  std::optional<std::filesystem::path> cacheFolder;  // DefaultCacheFolder(); nullopt: no cache
  std::size_t multigetBatch = 100;                   // hrefs per calendar-multiget
  std::size_t mostItemBytes = kMostItemBytes;
  bool cacheReadOnly = false;  // a dry run reads the cache and writes nothing to it
};

class Collection {
 public:
  // `url` names the collection; the client must stay alive as long as the collection.
  Collection(HttpClient& http, std::string_view url, CollectionOptions options);

  const std::string& Url() const { return url_; }  // decoded, ending in "/"

  // Every item of the collection as the server holds it now. Lists by sync-collection from the
  // cached token where the server offers it (a refused token costs a full listing), else by
  // PROPFIND, fetches only what the cache does not hold at its ETag, and keeps the result.
  // `firstAnswer` is the answer to FirstListingRequest(), when it was sent already.
  std::vector<FetchedItem> Load(std::optional<Response> firstAnswer = std::nullopt);
  // The first request Load sends, so that the listings of several collections can be sent
  // together: the sync-collection REPORT from the cached token; nullopt when the server does not
  // offer sync-collection.
  std::optional<Outgoing> FirstListingRequest() const;

  // RFC 6578 sync-collection from a token (empty: from the beginning), with `firstAnswer` as the
  // answer to its first request when that was sent already. nullopt when the server refuses the
  // token or the report (403, 409, 500 ...).
  std::optional<Listing> ListBySync(const std::string& token,
                                    std::optional<Response> firstAnswer = std::nullopt);
  // PROPFIND Depth 1 for getetag: always the whole collection.
  Listing ListByPropfind();
  // calendar-multiget in batches; an href the server leaves out of its answer is fetched alone,
  // and one that is gone by then is left out of the result.
  std::vector<FetchedItem> Multiget(const std::vector<std::string>& hrefs);

  // The item as the server holds it now; nullopt when it is gone.
  std::optional<FetchedItem> Get(const std::string& href);
  // PUT of an item: with `If-Match: ifMatch` over the item read at that ETag, with
  // `If-None-Match: *` for a new one (nullopt); an ifMatch that is no entity tag is refused
  // before anything is sent. Returns the new ETag, empty when the server gives none. A 412 or
  // 409 throws ChangedOnServer; any other refusal, an answer that is a web page, or an item not
  // found when read back, ferrymark::Error with the reason.
  std::string Put(const std::string& href, const std::string& text,
                  const std::optional<std::string>& ifMatch);
  // Put in parts, for PUTs sent together (HttpClient::RequestAll): the request, refused as Put
  // refuses it before anything is sent; the ETag its answer gives, with Put's failures, or
  // nullopt when the answer names none; and then the ETag read back, for a PUT answered with
  // that status.
  Outgoing PutRequest(const std::string& href, const std::string& text,
                      const std::optional<std::string>& ifMatch) const;
  std::optional<std::string> PutTaken(const std::string& href, const std::string& text,
                                      const Response& answer);
  std::string ReadBack(const std::string& href, long putStatus);
  // The item's ETag now, for an item listed without a usable one: read again, and taken only
  // while its text is still `asRead`. Throws ChangedOnServer when it changed or went, and
  // ferrymark::Error when the server gives it no usable ETag either.
  std::string CurrentEtag(const std::string& href, const std::string& asRead, const char* method);
  // DELETE with `If-Match: etag`; an ETag that is none is refused before anything is sent. Gone
  // already (404, 410) counts as done.
  void Delete(const std::string& href, const std::string& etag);

  // The href for a new item: `name` (the store's name for the item, or its UID) where that is
  // safe in a URL, a new UUID otherwise.
  std::string NewHref(std::string_view name) const;

 private:
  Outgoing SyncRequest(const std::string& token) const;
  // Throws ferrymark::Error naming the href unless it is an item inside this collection.
  void RequireMember(const std::string& href, const char* what) const;
  // Throws ferrymark::Error naming the href when its text is larger than an item may be.
  void RequireItemSize(const std::string& href, const std::string& text) const;
  void Remember(const std::string& href, const std::string& etag, const std::string& text);

  HttpClient& http_;
  std::string url_;
  CollectionOptions options_;
  CollectionCache cache_;
};

}  // namespace ferrymark::stores::caldav
