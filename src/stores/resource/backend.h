#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/error.h"
#include "stores/ical/resource.h"
#include "stores/resource/shared_text.h"
#include "stores/memory/item_data.h"

// Where a store keeps its items' resources: the verbs the mirror (mirror.h) uses, each backend's
// own. A resource is known by its place (the collection it is in and its name there) and
// versioned by a tag: a file's identity and stamps, a server's ETag.
namespace ferrymark::stores::resource {

// A write refused because the resource is no longer at the tag the write had to match: another
// program changed, removed or made it since the store read it. Its description says who did what
// to which resource ("another client changed or removed https://... on the server").
class Conflict : public Error {
 public:
  using Error::Error;
};

struct Place {
  memory::ItemKind collection = memory::ItemKind::Task;  // the collection kept for that kind
  std::string name;  // a file's name in its collection folder, a resource's href

  friend bool operator==(const Place&, const Place&) = default;
};

// One resource as the backend lists it.
struct Listed {
  Place place;
  std::string tag;
  // The kinds it may hold: its collection's, and appointments too in a task list kept for both.
  bool mayHoldAppointment = false;
  // Its item, where the backend knows it at this tag without the text (its own cache of items);
  // else the text, with the time that stands in for a modification time the item does not state.
  std::optional<ical::ResourceItem> item;
  std::string text;
  DateTime resourceTime;
};

// A resource's text as fetched for a save, with the time that stands in for a modification time
// the item does not state.
struct Fetched {
  std::string text;
  DateTime resourceTime;
};

// The mirror's record of one resource, as a backend's commit and notices see it.
struct Mirrored {
  const Place* place;
  const memory::ItemData* item;
  std::optional<std::uint64_t> statedOrder;  // the place in its folder that its text states
  bool own;                                  // all the store's own writing (see ResourceItem)
};

// Writes a commit could not put in place, each with why; every other write of the commit is in
// place. The commit has told each one's outcome as dropped.
class WritesRefused : public Error {
 public:
  struct Refusal {
    Place place;
    std::string reason;  // the store's refusal, or another program's change where `conflict`
    bool conflict = false;
  };
  explicit WritesRefused(std::vector<Refusal> refusals);
  const std::vector<Refusal>& Refusals() const { return refusals_; }

 private:
  std::vector<Refusal> refusals_;
};

// A sync status's text as a backend writes it: its size, then its bytes handed to a sink piece by
// piece, in order, so that a large store's status is written without being held whole.
struct StatusText {
  using Sink = std::function<void(std::string_view)>;
  std::size_t size = 0;
  std::function<void(const Sink&)> pieces;

  // The whole text, for a backend that keeps it as one.
  std::string Whole() const {
    std::string text;
    text.reserve(size);
    pieces([&](std::string_view piece) { text += piece; });
    return text;
  }
};

// The mirror's records of its resources' items, in folder order, made only when a backend asks
// for them: a commit with nothing to write needs none.
using RecordsOfItems = std::function<std::vector<Mirrored>()>;

// What a commit did with one write: in place at its new tag, or dropped (nullopt), the resource
// left as another program had changed it or as it was before a refused write.
using CommitOutcome = std::function<void(const Place&, const std::optional<std::string>& tag)>;

// The failure of a resource that does not read as an item, named as Shown names it.
Error Unreadable(const std::string& shown, const std::string& reason);

class Backend {
 public:
  virtual ~Backend() = default;

  enum class Access {
    Session,  // a pass: writes as the store allows, one such session at a time
    Listing,  // reading the store as it is, beside other readers
  };
  // Holds the store (its lock, its folders, its connection) until Close; throws ferrymark::Error
  // with the cause when it cannot, holding nothing.
  virtual void Open(Access access) = 0;
  virtual void Close() = 0;
  // What the store's user should know of its resources (collections made, items held twice),
  // given the mirror's records of them.
  virtual std::vector<std::string> Notices(const std::vector<Mirrored>& items) const = 0;

  // The resource as a person finds it, as a sentence names it: "the store file /x/y.ics", "the
  // resource https://... on the server".
  virtual std::string Shown(const Place& place) const = 0;

  // Every resource of the store's collections that holds an item, with its tag. A resource the
  // backend listed before at the same tag may come without its item or text: the mirror has it.
  // Listing changes nothing the store keeps about what it agreed with the resources.
  virtual std::vector<Listed> List() = 0;
  // The resource as it is now, with its tag; nullopt when there is none.
  virtual std::optional<Listed> Read(const Place& place) = 0;
  // The resource's text while it is still at the tag; Conflict when it is not.
  virtual Fetched Fetch(const Place& place, const std::string& tag) = 0;
  // The place for a new item's resource, named from the item (or the UID, which it may change).
  virtual Place NewPlace(const memory::ItemData& item, std::string& uid) = 0;
  // Whether the place is the one a new resource of that UID gets: a resource there that holds
  // only what the store writes is all its own.
  virtual bool NamedBy(const Place& place, const std::string& uid) const = 0;
  // Whether writes wait for the commit to be put in place (their tags then come with the
  // commit's outcome), rather than being in place when Put returns.
  virtual bool WritesAtCommit() const = 0;
  // Writes the text: over the resource while it is still at `ifMatch`, or as a new one that must
  // not exist yet (nullopt); `written` is the item the text holds, for a backend that keeps a
  // cache of items. Returns the tag the resource has now: the new one for a write in place, the
  // one it still has for a write that waits for the commit (nullopt for a new one). Conflict
  // when the resource is no longer at the tag or, for a new one, exists.
  virtual std::optional<std::string> Put(const Place& place, const std::string& text,
                                         const std::optional<std::string>& ifMatch,
                                         const Mirrored& written) = 0;
  // Removes the resource while it is still at the tag; Conflict when it is not. A resource that
  // is gone already counts as removed.
  virtual void Delete(const Place& place, const std::string& tag) = 0;
  // Drops a new resource's write that waits for the commit (a backend that writes at once has
  // none).
  virtual void Discard(const Place& place) = 0;
  // Makes every write durable, telling each write's outcome; the mirror's records of the items
  // are given for a backend that keeps a cache of them. A failure leaves the writes it could not
  // finish pending, for another try, except writes the store refused one by one: those are
  // dropped and thrown together as WritesRefused.
  virtual void Commit(const RecordsOfItems& items, const CommitOutcome& outcome) = 0;

  // The sync status (sync_status.h) as the last commit left it; nullopt when none is kept.
  virtual std::optional<SharedText> ReadStatus() = 0;
  // Keeps the status durably in place of the one before; throws ferrymark::Error naming what
  // could not be written.
  virtual void WriteStatus(const StatusText& text) = 0;
};

}  // namespace ferrymark::stores::resource
