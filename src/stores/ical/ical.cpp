/*
 * Turns files and texts into libical component trees and back, and refuses what would not survive
 * the trip. Both parsers feed libical line by line and end in OneCalendar, which checks the
 * nesting before anything here recurses into the tree, then the kind of the root, then libical's
 * error properties. The other functions read and change properties in such a tree, or write a
 * value out and read it again to see whether it comes back the same. Raw property pointers handed
 * out from a tree stay owned by it; trees travel in ComponentPtr.
 */
#include "stores/ical/ical.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ferrymark/platform/error.h"

namespace ferrymark::stores::ical {
namespace {

struct FileClose {
  // The result of fclose can be ignored because files are opened here for reading only, so no
  // buffered writes can be lost.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct ParserFree {
  void operator()(icalparser* parser) const { icalparser_free(parser); }
};
// For properties that stand in no component; one that was added to a component is freed with it.
struct PropertyFree {
  void operator()(icalproperty* property) const { icalproperty_free(property); }
};
using PropertyPtr = std::unique_ptr<icalproperty, PropertyFree>;
struct BufferFree {
  void operator()(char* buffer) const { icalmemory_free_buffer(buffer); }
};
using BufferPtr = std::unique_ptr<char, BufferFree>;

// The signature is the one icalparser_parse asks of its line source; the last argument is the
// pointer given to icalparser_set_gen_data.
char* ReadLine(char* buffer, std::size_t size, void* file) {
  return std::fgets(buffer, static_cast<int>(size), static_cast<std::FILE*>(file));
}

// fgets over a text: up to and with the next line feed, as much as fits.
char* ReadTextLine(char* buffer, std::size_t size, void* data) {
  // The view itself is the reading position: shortening it at the front is what makes the next
  // call go on where this one stopped.
  auto& rest = *static_cast<std::string_view*>(data);
  // With room for fewer than two characters nothing fits beside the closing NUL, and returning an
  // empty piece would never move on.
  if (rest.empty() || size < 2) return nullptr;
  // Only as far as fits is searched: a long line comes in many pieces, and searching the whole
  // rest for each would cost its length squared.
  const std::string_view fits = rest.substr(0, size - 1);
  const std::size_t lineFeed = fits.find('\n');
  // With a size of 5, "ABCDEFG\n" comes as "ABCD" and then "EFG\n"; a piece without a line feed
  // tells that its line goes on.
  const std::size_t length = lineFeed == std::string_view::npos ? fits.size() : lineFeed + 1;
  std::memcpy(buffer, rest.data(), length);
  buffer[length] = '\0';
  rest.remove_prefix(length);
  return buffer;
}

bool IsX(icalproperty* property, std::string_view xName) {
  const char* name = icalproperty_get_x_name(property);
  return name != nullptr && xName == name;
}

// Only gathers the error properties of the component and everything below it, so that no property
// is removed while libical iterates. The recursion is as deep as the tree, which OneCalendar has
// limited by then.
void CollectErrors(icalcomponent* component, std::vector<icalproperty*>& errors) {
  for (icalproperty* error : Properties(component, ICAL_XLICERROR_PROPERTY)) {
    errors.push_back(error);
  }
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       child != nullptr; child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    CollectErrors(child, errors);
  }
}

// A property with an empty value ("DESCRIPTION:") is common in files of other programs and
// loses nothing when dropped; any other error means the file would not survive a rewrite.
void DropHarmlessErrors(icalcomponent* root) {
  std::vector<icalproperty*> errors;
  CollectErrors(root, errors);
  // All errors are judged before the first is removed, so a refused calendar is left as it was
  // parsed.
  for (icalproperty* error : errors) {
    const char* text = icalproperty_get_xlicerror(error);
    const std::string_view reason = text != nullptr ? text : "";
    if (!reason.starts_with("No value for")) {
      throw Error("libical reports: " + std::string(reason));
    }
  }
  for (icalproperty* error : errors) {
    // Removing hands the property back to the caller, hence the free that follows. The parent is
    // asked for because the errors come from components at different depths.
    icalcomponent_remove_property(icalproperty_get_parent(error), error);
    icalproperty_free(error);
  }
}

std::string ValueText(const icalvalue* value) {
  // The libical functions ending in _r return a buffer that the caller owns, so BufferPtr frees it
  // once the text is copied.
  const BufferPtr text(icalvalue_as_ical_string_r(value));
  return text ? text.get() : "";
}

// Compares the offset in seconds before and after a trip through its text. "+9970" is read as
// 360600 seconds, but at most 86399 can be written, so the two differ. A property without a UTC
// offset value has nothing to lose and passes.
bool OffsetReadsBack(icalproperty* offset) {
  const icalvalue* value = icalproperty_get_value(offset);
  if (value == nullptr || icalvalue_isa(value) != ICAL_UTCOFFSET_VALUE) return true;
  const std::string text = ValueText(value);
  icalvalue* again = icalvalue_new_from_string(ICAL_UTCOFFSET_VALUE, text.c_str());
  if (again == nullptr) return false;
  const bool same = icalvalue_get_utcoffset(again) == icalvalue_get_utcoffset(value);
  icalvalue_free(again);
  return same;
}

// Walks a component and its clone side by side and gives every value that the clone lost back
// from its text.
void RestoreValues(icalcomponent* from, icalcomponent* to) {
  // The pairing relies on the clone having its properties in the same order as the original. Each
  // component keeps its own libical cursor, so the two walks do not disturb each other.
  for (icalproperty *a = icalcomponent_get_first_property(from, ICAL_ANY_PROPERTY),
                    *b = icalcomponent_get_first_property(to, ICAL_ANY_PROPERTY);
       a != nullptr && b != nullptr; a = icalcomponent_get_next_property(from, ICAL_ANY_PROPERTY),
                    b = icalcomponent_get_next_property(to, ICAL_ANY_PROPERTY)) {
    const icalvalue* original = icalproperty_get_value(a);
    const icalvalue* cloned = icalproperty_get_value(b);
    if (original == nullptr || cloned == nullptr) continue;
    const std::string text = ValueText(original);
    if (text == ValueText(cloned)) continue;
    // For CLASS:X-SECRET the original's text is "X-SECRET" and the clone's is empty, so a new
    // value is read from the former. The property takes ownership of it; if the text cannot be
    // read, the clone keeps what it has.
    if (icalvalue* restored = icalvalue_new_from_string(icalvalue_isa(original), text.c_str())) {
      icalproperty_set_value(b, restored);
    }
  }
  for (icalcomponent *a = icalcomponent_get_first_component(from, ICAL_ANY_COMPONENT),
                     *b = icalcomponent_get_first_component(to, ICAL_ANY_COMPONENT);
       a != nullptr && b != nullptr; a = icalcomponent_get_next_component(from, ICAL_ANY_COMPONENT),
                     b = icalcomponent_get_next_component(to, ICAL_ANY_COMPONENT)) {
    RestoreValues(a, b);
  }
}

// libical has no name for a component it does not know.
std::string KindName(icalcomponent_kind kind) {
  const char* name = icalcomponent_kind_to_string(kind);
  return name != nullptr ? name : "one that libical does not know";
}

// Components nested deeper than this are refused: libical and the store walk components
// recursively, and a file of a hundred thousand nested components overflowed the stack. Real
// calendars nest three or four deep (VCALENDAR, VTODO, VALARM, and the like).
constexpr std::size_t kMostNesting = 64;

// How deep the components under the root nest, walked without recursion; stops counting past
// kMostNesting.
std::size_t Nesting(icalcomponent* root) {
  // One component on the way down from the root, with the child of it to be visited next, or null
  // when all were.
  struct Level {
    icalcomponent* component;
    icalcomponent* next;
  };
  std::vector<Level> path{{root, icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT)}};
  // The root counts as one: VCALENDAR with a VTODO that holds a VALARM gives 3.
  std::size_t deepest = 1;
  while (!path.empty() && deepest <= kMostNesting) {
    Level& level = path.back();
    icalcomponent* child = level.next;
    if (child == nullptr) {
      path.pop_back();
      continue;
    }
    // This must come before the push, which may move the vector's elements and leave the reference
    // dangling.
    level.next = icalcomponent_get_next_component(level.component, ICAL_ANY_COMPONENT);
    path.push_back({child, icalcomponent_get_first_component(child, ICAL_ANY_COMPONENT)});
    deepest = std::max(deepest, path.size());
  }
  return deepest;
}

// Frees a tree however deep: icalcomponent_free recurses into the children, so each component
// is taken from its parent first (always the first child, which libical finds at once).
void FreeFlat(icalcomponent* root) {
  // Holds components already cut from their parents, so each is owned by this list alone and has
  // no children left when it is freed.
  std::vector<icalcomponent*> left{root};
  while (!left.empty()) {
    icalcomponent* component = left.back();
    left.pop_back();
    while (icalcomponent* child =
               icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT)) {
      icalcomponent_remove_component(component, child);
      left.push_back(child);
    }
    icalcomponent_free(component);
  }
}

// Whatever was parsed, as the one calendar it must be.
ComponentPtr OneCalendar(ComponentPtr root) {
  if (!root) {
    throw Error("it holds no complete iCalendar object (BEGIN:VCALENDAR to END:VCALENDAR)");
  }
  if (Nesting(root.get()) > kMostNesting) {
    // Released first, because the deleter of ComponentPtr would call the recursive
    // icalcomponent_free on the very tree that is too deep for it.
    FreeFlat(root.release());
    throw Error("its components nest more than " + std::to_string(kMostNesting) +
                " deep, which no calendar needs");
  }
  const icalcomponent_kind kind = icalcomponent_isa(root.get());
  // libical puts several outermost components under an XROOT of its own.
  if (kind == ICAL_XROOT_COMPONENT) throw Error("it holds more than one VCALENDAR");
  if (kind != ICAL_VCALENDAR_COMPONENT) {
    throw Error("its outermost component is " + KindName(kind) + ", not VCALENDAR");
  }
  // Comes last because it changes the tree and walks it recursively, which the nesting check above
  // has to allow first.
  DropHarmlessErrors(root.get());
  return root;
}

}  // namespace

ComponentPtr ParseFile(const std::filesystem::path& path) {
  // Cleared so that the message below cannot show an error left over from an earlier call.
  errno = 0;
  // The "e" is glibc's flag for close-on-exec, which keeps child processes from inheriting the
  // file.
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rbe"));
  if (!file) throw Error(std::string("it cannot be opened: ") + std::strerror(errno));
  std::unique_ptr<icalparser, ParserFree> parser(icalparser_new());
  icalparser_set_gen_data(parser.get(), file.get());
  ComponentPtr root(icalparser_parse(parser.get(), ReadLine));
  // fgets returns null at the end of the file and on failure alike. Asked before OneCalendar, or a
  // broken read would be reported as an incomplete calendar.
  if (std::ferror(file.get())) throw Error("reading it failed");
  return OneCalendar(std::move(root));
}

ComponentPtr ParseText(std::string_view text) {
  std::unique_ptr<icalparser, ParserFree> parser(icalparser_new());
  // The parser gets the address of this function's own copy of the view, so ReadTextLine can use
  // it up without changing the caller's. The characters behind it must live until the parse is
  // over.
  icalparser_set_gen_data(parser.get(), &text);
  return OneCalendar(ComponentPtr(icalparser_parse(parser.get(), ReadTextLine)));
}

std::string Serialize(icalcomponent* component) {
  const BufferPtr text(icalcomponent_as_ical_string_r(component));
  if (!text) throw Error("libical could not write the item as iCalendar text");
  return text.get();
}

std::string ReadableText(icalcomponent* calendar) {
  std::string text = Serialize(calendar);
  // Called for its exceptions alone; the tree it returns is freed at once.
  ParseText(text);
  return text;
}

// Looks at the offsets in the components directly inside the time zone, its STANDARD and DAYLIGHT
// parts, and stops at the first that changes. A zone without such parts passes.
bool OffsetsWriteBack(icalcomponent* timezone) {
  for (icalcomponent* observance = icalcomponent_get_first_component(timezone, ICAL_ANY_COMPONENT);
       observance != nullptr;
       observance = icalcomponent_get_next_component(timezone, ICAL_ANY_COMPONENT)) {
    for (const icalproperty_kind kind : {ICAL_TZOFFSETFROM_PROPERTY, ICAL_TZOFFSETTO_PROPERTY}) {
      for (icalproperty* offset : Properties(observance, kind)) {
        if (!OffsetReadsBack(offset)) return false;
      }
    }
  }
  return true;
}

ComponentPtr Copy(icalcomponent* calendar) {
  ComponentPtr copy(icalcomponent_new_clone(calendar));
  // Needs the clone untouched, since values are matched by position.
  RestoreValues(calendar, copy.get());
  return copy;
}

std::vector<icalproperty*> Properties(icalcomponent* component, icalproperty_kind kind,
                                      std::string_view xName) {
  // A finished list rather than a running iteration: libical keeps its cursor in the component, so
  // a caller that removed properties or started another walk there would upset it. The pointers
  // are valid only while the component keeps the properties.
  std::vector<icalproperty*> found;
  for (icalproperty* property = icalcomponent_get_first_property(component, kind);
       property != nullptr; property = icalcomponent_get_next_property(component, kind)) {
    // An X- name is compared exactly, case included; an empty one takes every X- property, and for
    // other kinds it is ignored.
    if (kind != ICAL_X_PROPERTY || xName.empty() || IsX(property, xName)) {
      found.push_back(property);
    }
  }
  return found;
}

icalproperty* FirstProperty(icalcomponent* component, icalproperty_kind kind,
                            std::string_view xName) {
  const auto found = Properties(component, kind, xName);
  return found.empty() ? nullptr : found.front();
}

// Pointers to these properties obtained earlier dangle afterwards.
void RemoveProperties(icalcomponent* component, icalproperty_kind kind, std::string_view xName) {
  // Collected first: removing while libical iterates would skip properties.
  for (icalproperty* property : Properties(component, kind, xName)) {
    icalcomponent_remove_property(component, property);
    icalproperty_free(property);
  }
}

// The component owns the new property, and the pointer returned is for adding parameters or the
// like. A property of the same name already there stays and is the one XValue finds, so replacing
// a value takes RemoveProperties first.
icalproperty* AddX(icalcomponent* component, std::string_view xName, const std::string& value) {
  icalproperty* property = icalproperty_new_x(value.c_str());
  icalproperty_set_x_name(property, std::string(xName).c_str());
  icalcomponent_add_property(component, property);
  return property;
}

// Tells a missing property (nullopt) from one that is there without a value (an empty string).
std::optional<std::string> XValue(icalcomponent* component, std::string_view xName) {
  icalproperty* property = FirstProperty(component, ICAL_X_PROPERTY, xName);
  if (property == nullptr) return std::nullopt;
  const char* value = icalproperty_get_x(property);
  return std::string(value != nullptr ? value : "");
}

std::optional<std::string> XParameter(icalproperty* property, std::string_view name) {
  for (icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_X_PARAMETER);
       parameter != nullptr;
       parameter = icalproperty_get_next_parameter(property, ICAL_X_PARAMETER)) {
    const char* parameterName = icalparameter_get_xname(parameter);
    if (parameterName != nullptr && name == parameterName) {
      const char* value = icalparameter_get_xvalue(parameter);
      return std::string(value != nullptr ? value : "");
    }
  }
  return std::nullopt;
}

// Adds a parameter, which the property then owns. XParameter returns the first match, so this is
// for a name the property does not have yet.
void SetXParameter(icalproperty* property, std::string_view name, const std::string& value) {
  icalparameter* parameter = icalparameter_new_x(value.c_str());
  icalparameter_set_xname(parameter, std::string(name).c_str());
  icalproperty_add_parameter(property, parameter);
}

icalproperty* NewProperty(icalproperty_kind kind, icalvalue_kind valueKind,
                          const std::string& text) {
  // Built before the property, so that the throw below leaves nothing to free. The property then
  // takes the value over, and the caller owns the property until it is added to a component.
  icalvalue* value = icalvalue_new_from_string(valueKind, text.c_str());
  if (value == nullptr) {
    throw Error("libical cannot take \"" + text + "\" as a " + icalvalue_kind_to_string(valueKind) +
                " value");
  }
  icalproperty* property = icalproperty_new(kind);
  // libical adds VALUE=DATE itself where the value is not of the property's default kind.
  icalproperty_set_value(property, value);
  return property;
}

// Writes a scratch property as a whole line and parses that line, so escaping, folding and
// trimming all have their effect. The caller learns of a loss by comparing: " milk " comes back as
// "milk".
std::optional<std::string> TextReadBack(icalproperty_kind kind, const std::string& text) {
  const PropertyPtr written(icalproperty_new(kind));
  icalproperty_set_value(written.get(), icalvalue_new_text(text.c_str()));
  const BufferPtr line(icalproperty_as_ical_string_r(written.get()));
  const PropertyPtr read(icalproperty_new_from_string(line.get()));
  // A line that parses as some other kind of property counts as not read back.
  if (!read || icalproperty_isa(read.get()) != kind) return std::nullopt;
  const icalvalue* value = icalproperty_get_value(read.get());
  const char* readText = value != nullptr ? icalvalue_get_text(value) : nullptr;
  if (readText == nullptr) return std::nullopt;
  return std::string(readText);
}

std::optional<std::string> ParameterReadBack(const std::string& value) {
  // The value of this scratch property does not matter; it only carries the parameter. Going
  // through SetXParameter and XParameter tests the same path that stored parameters take.
  const PropertyPtr written(icalproperty_new_x("1"));
  icalproperty_set_x_name(written.get(), "X-READ-BACK");
  SetXParameter(written.get(), "X-VALUE", value);
  const BufferPtr line(icalproperty_as_ical_string_r(written.get()));
  const PropertyPtr read(icalproperty_new_from_string(line.get()));
  if (!read) return std::nullopt;
  return XParameter(read.get(), "X-VALUE");
}

}  // namespace ferrymark::stores::ical
