/*
 * Keeps the faults that tests plan for members of the object model and throws them when their turn
 * comes. Add stores one fault under a key of the form "Interface.Method", after checking the key
 * against the name lists below; Check builds the same key for a call and counts the fault down. A
 * new object model member must be entered in the lists before a fault can be set on it.
 */
#include "fault_table.h"

#include <algorithm>
#include <iterator>

#include "ferrymark/platform/error.h"

namespace ferrymark::testing {
namespace {

// Each of these is combined with each shared member name, so "TaskItem.Save" and
// "AppointmentItem.Save" are both accepted without being written out.
constexpr std::string_view kItemInterfaces[]{"TaskItem", "AppointmentItem"};

constexpr std::string_view kSharedItemMembers[]{"UserProperties",
                                                "Subject",
                                                "SetSubject",
                                                "Importance",
                                                "SetImportance",
                                                "Body",
                                                "SetBody",
                                                "Sensitivity",
                                                "SetSensitivity",
                                                "IsRecurring",
                                                "GetRecurrencePattern",
                                                "ClearRecurrencePattern",
                                                "Save",
                                                "LastModificationTime"};

// Full keys, matched as a whole. Members that just one of the two item types has belong here, such
// as "TaskItem.Status"; in the shared list they would be accepted for both.
constexpr std::string_view kOtherMembers[]{
    "Application.GetNamespace",
    "Application.Session",
    "Application.CreateItem",
    "Namespace.Logon",
    "Namespace.Logoff",
    "Namespace.CommitSaves",
    "Namespace.GetDefaultFolder",
    "Folder.Items",
    "Items.GetFirst",
    "Items.GetNext",
    "Items.Count",
    "Items.SupportsIndexedLookup",
    "Items.FindFirstByWholeValue",
    "TaskItem.PercentComplete",
    "TaskItem.SetPercentComplete",
    "TaskItem.StartDate",
    "TaskItem.SetStartDate",
    "TaskItem.DueDate",
    "TaskItem.SetDueDate",
    "TaskItem.DateCompleted",
    "TaskItem.SetDateCompleted",
    "TaskItem.Status",
    "TaskItem.SetStatus",
    "AppointmentItem.Start",
    "AppointmentItem.SetStart",
    "AppointmentItem.AllDayEvent",
    "AppointmentItem.SetAllDayEvent",
    "UserProperties.Find",
    "UserProperties.Add",
    "UserProperties.Item",
    "UserProperties.ItemAt",
    "UserProperties.Count",
    "UserProperty.Name",
    "UserProperty.Type",
    "UserProperty.Value",
    "UserProperty.SetValue",
    "RecurrencePattern.RecurrenceType",
    "RecurrencePattern.SetRecurrenceType",
};

// Takes the array by reference so that its length is deduced and the search covers every entry.
template <std::size_t N>
bool Contains(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool IsMember(std::string_view key) {
  if (Contains(kOtherMembers, key)) return true;
  const auto dot = key.find('.');
  // For "TaskItem.Save" the dot is at 8, giving "TaskItem" and "Save". A key without a dot is
  // refused before substr uses the position.
  return dot != std::string_view::npos && Contains(kItemInterfaces, key.substr(0, dot)) &&
         Contains(kSharedItemMembers, key.substr(dot + 1));
}

}  // namespace

// Both checks come before any change, so a refused call leaves the planned faults as they were. A
// misspelt member fails at once instead of giving a fault that never fires.
void FaultTable::Add(std::string member, std::string description, int times, int skip) {
  if (!IsMember(member)) {
    throw Error("FailOn: \"" + member +
                "\" names no member of the object model; write \"<Interface>.<Method>\", such as "
                "\"TaskItem.Save\"");
  }
  if (times < kAlways || skip < 0) {
    throw Error("FailOn: times must be kAlways or at least 0, and skip at least 0");
  }
  if (times == 0) {
    // Zero times means no fault: it removes what was planned for this member and does nothing if
    // there was none.
    faults_.erase(member);
    return;
  }
  // Replaces an earlier fault for the same member along with its remaining counts; they are not
  // added together.
  faults_[std::move(member)] = Fault{std::move(description), times, skip};
}

void FaultTable::Check(std::string_view interfaceName, std::string_view member) {
  if (faults_.empty()) return;
  std::string key(interfaceName);
  key += '.';
  key += member;
  const auto found = faults_.find(key);
  if (found == faults_.end()) return;
  Fault& fault = found->second;
  // Skipped calls are used up first. With skip 1 and times 2, the first call passes, the second
  // and third throw, and the fourth passes because the entry is gone.
  if (fault.skip > 0) {
    --fault.skip;
    return;
  }
  // Built before the erase below, which destroys the entry that fault refers to, description
  // included.
  const Error error(fault.description);
  // A fault set to kAlways is not counted down and stays until Add replaces or removes it.
  if (fault.times != kAlways && --fault.times == 0) faults_.erase(found);
  throw error;
}

}  // namespace ferrymark::testing
