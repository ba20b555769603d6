#include "stores/ical/resource.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "stores/ical/content_lines.h"
#include "stores/ical/ical.h"
#include "stores/ical/mapping.h"
#include "stores/memory/engine.h"

namespace ferrymark::stores::ical {
namespace {

using memory::ItemKind;

constexpr const char* kProductId = "-//Ferrymark//Ferrymark//EN";

ComponentPtr NewCalendar(ItemKind kind) {
  ComponentPtr calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  icalcomponent_add_component(
      calendar.get(),
      icalcomponent_new(kind == ItemKind::Task ? ICAL_VTODO_COMPONENT : ICAL_VEVENT_COMPONENT));
  return calendar;
}

// The store's own resources start so; anything else is another program's, and not worth
// writing anew to compare.
std::string_view OwnStart() {
  static const std::string start =
      std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:") + kProductId + "\r\n";
  return start;
}

}  // namespace

std::string NewResourceText(const memory::ItemData& item, std::string_view uid,
                            std::optional<std::uint64_t> order, const Locale& locale) {
  ComponentPtr calendar = NewCalendar(item.kind);
  icalcomponent* component = ItemComponent(calendar.get(), item.kind);
  icalcomponent_set_uid(component, std::string(uid).c_str());
  WriteItem(component, item, nullptr, locale);
  if (order) WriteOrder(component, *order);
  return Serialize(calendar.get());
}

std::optional<ResourceItem> ReadResource(std::string_view text, ItemKind kind,
                                         DateTime resourceTime, const Locale* writingLocale) {
  const auto calendar = ParseText(text);
  icalcomponent* item = ItemComponent(calendar.get(), kind);
  if (item == nullptr) return std::nullopt;
  ResourceItem read{ReadItem(calendar.get(), item, kind, resourceTime).data, ReadOrder(item), {}};
  const char* uid = icalcomponent_get_uid(item);
  if (writingLocale != nullptr && read.order && uid != nullptr && *uid != '\0' &&
      text.starts_with(OwnStart())) {
    try {
      if (NewResourceText(read.data, uid, read.order, *writingLocale) == text) read.ownUid = uid;
    } catch (const Error&) {
      // Data the store could not write anew is no text of its own.
    }
  }
  return read;
}

std::string SavedResource(const ResourceSave& where, const memory::ItemData& saved,
                          const Locale& locale) {
  // The item is changed in a calendar parsed from the resource's text; only the lines of what
  // changed replace theirs in that text.
  if (!where.before) return NewResourceText(saved, where.uid, where.order, locale);
  ComponentPtr calendar = ParseText(*where.before);
  icalcomponent* item = ItemComponent(calendar.get(), saved.kind);
  if (item == nullptr) throw Error("its text no longer holds the item");
  const PropertyLines linesBefore = ItemPropertyLines(item);
  // What the item says there, so that only what the save changed is written anew.
  const ItemRead read = ReadItem(calendar.get(), item, saved.kind, where.resourceTime);

  const char* uid = icalcomponent_get_uid(item);
  if (uid == nullptr || *uid == '\0') icalcomponent_set_uid(item, where.uid.c_str());
  const std::string itemUid = icalcomponent_get_uid(item);
  WriteItem(item, saved, &read, locale);
  if (where.order) WriteOrder(item, *where.order);

  // What the store writes alone reads back (the item-file fuzzer holds it to that); a resource
  // that holds another program's text is read back before it replaces the one there.
  std::string text = KeptText(*where.before, saved.kind, linesBefore, item);
  // An item whose rule is cleared has no occurrences left for other programs' overrides to move
  // or change.
  if (read.data.recurrenceType && !saved.recurrenceType) {
    text = WithoutOverrides(text, saved.kind, itemUid);
  }
  return text;
}

std::vector<FolderPlace> FolderPlaces(const std::vector<std::optional<std::uint64_t>>& orders,
                                      std::uint64_t& lastOrder) {
  std::vector<FolderPlace> places;
  places.reserve(orders.size());
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (orders[i]) lastOrder = std::max(lastOrder, *orders[i]);
    places.push_back({i, orders[i].value_or(0), orders[i].has_value()});
  }
  std::stable_sort(places.begin(), places.end(), [](const FolderPlace& a, const FolderPlace& b) {
    constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();
    return (a.stated ? a.order : kLast) < (b.stated ? b.order : kLast);
  });
  for (FolderPlace& place : places) {
    if (!place.stated) place.order = ++lastOrder;
  }
  return places;
}

std::optional<std::int64_t> LinkedTaskId(const memory::ItemData& item) {
  return memory::WholeValueOf(item, outlook::prop::CVTaskID);
}

std::string_view OwnNamePrefix(ItemKind kind) {
  return kind == ItemKind::Task ? "ferrymark-task-" : "ferrymark-appointment-";
}

std::string ResourceName(const memory::ItemData& item, const std::string& uid) {
  const auto id = LinkedTaskId(item);
  if (!id || *id < 0) return uid;
  return std::string(OwnNamePrefix(item.kind)) + std::to_string(*id);
}

std::optional<std::int64_t> LinkedTaskOfName(std::string_view name, ItemKind kind) {
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  const std::string_view prefix = OwnNamePrefix(kind);
  constexpr std::string_view kSuffix = ".ics";
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  // As ResourceName writes them: no sign, no leading zero, within what CVTaskID holds.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0') ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::int64_t task = std::stoll(std::string(digits));
  if (task > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return task;
}

std::vector<memory::UserPropertyData> LinkProperties(const memory::ItemData& item) {
  std::vector<memory::UserPropertyData> linking;
  for (const memory::UserPropertyData& property : item.userProperties) {
    for (const outlook::LinkedProperty& linked : outlook::kLinkedProperties) {
      if (memory::SamePropertyName(property.name, linked.name)) linking.push_back(property);
    }
  }
  return linking;
}

bool Relink(memory::ItemData& item, std::int64_t task,
            const std::vector<memory::UserPropertyData>& agreed) {
  bool complete = true;
  const auto has = [](const std::vector<memory::UserPropertyData>& properties,
                      std::string_view name) {
    return std::find_if(properties.begin(), properties.end(), [&](const auto& property) {
      return memory::SamePropertyName(property.name, name);
    });
  };
  for (const outlook::LinkedProperty& linked : outlook::kLinkedProperties) {
    if (item.kind == ItemKind::Task && !linked.onTaskItem) continue;
    if (has(item.userProperties, linked.name) != item.userProperties.end()) continue;
    if (linked.name == outlook::prop::CVTaskID) {
      item.userProperties.push_back(
          {std::string(linked.name), linked.type, Variant(static_cast<std::int32_t>(task))});
    } else if (const auto known = has(agreed, linked.name); known != agreed.end()) {
      item.userProperties.push_back(*known);
    } else {
      complete = false;
      Variant value = linked.type == outlook::olDateTime ? Variant(outlook::NoneDate())
                      : linked.type == outlook::olYesNo  ? Variant(false)
                                                         : Variant(std::int32_t{-1});
      item.userProperties.push_back({std::string(linked.name), linked.type, std::move(value)});
    }
  }
  return complete;
}

void DateChangesElsewhere(std::vector<LoadedItem>& items, DateTime seenAt) {
  // The latest time among the unchanged items of each host task.
  std::map<std::int64_t, DateTime> unchangedLatest;
  for (const LoadedItem& item : items) {
    if (item.changedElsewhere) continue;
    const auto task = LinkedTaskId(*item.data);
    if (!task) continue;
    auto [latest, added] = unchangedLatest.emplace(*task, item.data->lastModificationTime);
    if (!added && latest->second < item.data->lastModificationTime) {
      latest->second = item.data->lastModificationTime;
    }
  }
  for (LoadedItem& item : items) {
    if (!item.changedElsewhere) continue;
    DateTime& modified = item.data->lastModificationTime;
    // Not moved past the time last agreed: modified when seen, and after that time in any case
    // (seen in the second of the store's own write, it would tie with what the host holds).
    if (item.modifiedBefore && !(*item.modifiedBefore < modified)) {
      const DateTime after = DateTime::FromSeconds(item.modifiedBefore->Seconds() + 1);
      modified = seenAt < after ? after : seenAt;
    }
    const auto task = LinkedTaskId(*item.data);
    const auto linked = task ? unchangedLatest.find(*task) : unchangedLatest.end();
    if (linked != unchangedLatest.end() && !(linked->second < modified)) {
      modified = DateTime::FromSeconds(linked->second.Seconds() + 1);
    }
  }
}

std::string NewUuid() {
  // One getrandom call: a std::random_device opened for every new item cost a pass of many
  // new items a twentieth of its time.
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno != EINTR) {
      throw Error(std::string("Cannot make a new item's UID: no random numbers: ") +
                  std::strerror(errno));
    }
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string uid;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uid += '-';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    uid += hex;
  }
  return uid;
}

}  // namespace ferrymark::stores::ical
