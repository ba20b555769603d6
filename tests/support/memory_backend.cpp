/*
 * Keeps resources in a map and guards them with tags. A read hands out the current tag, and a
 * later fetch, write or deletion must present it; if Edit has renewed it in between, the call
 * throws Conflict. Edit and Remove skip that check, and Put and Delete end in them once their own
 * check has passed.
 */
#include "memory_backend.h"

#include "ferrymark/platform/error.h"
#include "stores/ical/resource.h"

namespace ferrymark::testing {

using stores::resource::Conflict;

// The prefix keeps a task and an appointment of the same name apart, as "t1.ics" and "a1.ics". It
// also sorts appointments before tasks in List and Places.
std::string MemoryBackend::KeyOf(const Place& place) {
  return (place.collection == stores::memory::ItemKind::Task ? "t" : "a") + place.name;
}

// The pointer leads into the map and is good until that resource is removed.
const MemoryBackend::Resource* MemoryBackend::Find(const Place& place) const {
  const auto found = resources_.find(KeyOf(place));
  return found == resources_.end() ? nullptr : &found->second.second;
}

// One counter serves all resources and never goes back, so a resource removed and made again
// cannot get its old tag. The quotes are part of the tag.
std::string MemoryBackend::NextTag() {
  return "\"" + std::to_string(++lastTag_) + "\"";
}

void MemoryBackend::Edit(const Place& place, const std::string& text) {
  resources_[KeyOf(place)] = {place, {NextTag(), text}};
}

void MemoryBackend::Remove(const Place& place) {
  resources_.erase(KeyOf(place));
}

const std::string& MemoryBackend::Text(const Place& place) const {
  const Resource* resource = Find(place);
  if (resource == nullptr) throw Error("no resource " + place.name);
  return resource->text;
}

std::vector<MemoryBackend::Place> MemoryBackend::Places() const {
  std::vector<Place> places;
  for (const auto& [key, resource] : resources_) places.push_back(resource.first);
  return places;
}

std::string MemoryBackend::Shown(const Place& place) const {
  return "the resource " + place.name;
}

std::vector<stores::resource::Listed> MemoryBackend::List() {
  std::vector<stores::resource::Listed> listed;
  for (const auto& [key, resource] : resources_) {
    stores::resource::Listed one;
    one.place = resource.first;
    one.tag = resource.second.tag;
    one.text = resource.second.text;
    listed.push_back(std::move(one));
  }
  return listed;
}

std::optional<stores::resource::Listed> MemoryBackend::Read(const Place& place) {
  const Resource* resource = Find(place);
  if (resource == nullptr) return std::nullopt;
  stores::resource::Listed listed;
  listed.place = place;
  listed.tag = resource->tag;
  listed.text = resource->text;
  return listed;
}

stores::resource::Fetched MemoryBackend::Fetch(const Place& place, const std::string& tag) {
  const Resource* resource = Find(place);
  // A resource that is gone counts as changed, unlike in Read, which reports it as nothing.
  if (resource == nullptr || resource->tag != tag) throw Conflict("another client changed it");
  return {resource->text, DateTime()};
}

MemoryBackend::Place MemoryBackend::NewPlace(const stores::memory::ItemData& item,
                                             std::string& uid) {
  // Reserves nothing: the name is taken only when Put stores the text.
  return {item.kind, stores::ical::ResourceName(item, uid) + ".ics"};
}

std::optional<std::string> MemoryBackend::Put(const Place& place, const std::string& text,
                                              const std::optional<std::string>& ifMatch,
                                              const stores::resource::Mirrored&) {
  const Resource* resource = Find(place);
  // With a tag, the resource must exist and still carry it; without one, it must not exist yet. If
  // "1" was read and Edit has since made it "2", a Put with "1" throws.
  if (ifMatch ? resource == nullptr || resource->tag != *ifMatch : resource != nullptr) {
    throw Conflict("another client changed or made it");
  }
  Edit(place, text);
  return Find(place)->tag;
}

void MemoryBackend::Delete(const Place& place, const std::string& tag) {
  const Resource* resource = Find(place);
  // A resource already gone is no conflict, since the deletion has nothing left to do.
  if (resource != nullptr && resource->tag != tag) throw Conflict("another client changed it");
  Remove(place);
}

void MemoryBackend::WriteStatus(const stores::resource::StatusText& text) {
  // Thrown before anything changes, so the earlier status and the count of writes stay.
  if (statusWritesFail) throw Error("no space left on the device");
  status = text.Whole();
  ++statusWrites;
}

}  // namespace ferrymark::testing
