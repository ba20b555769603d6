#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/variant.h"

// The user properties that link store items to host tasks, and the conversions and codes that
// every routine writing a host task into the store shares. One place each.
namespace ferrymark::outlook {

namespace prop {
inline constexpr std::string_view CVTaskID = "CVTaskID";
inline constexpr std::string_view CVTaskParentID = "CVTaskParentID";
inline constexpr std::string_view CVTaskFolderID = "CVTaskFolderID";
inline constexpr std::string_view CVPercentComplete = "CVPercentComplete";
inline constexpr std::string_view CVStartDate = "CVStartDate";
inline constexpr std::string_view CVDateCompleted = "CVDateCompleted";
inline constexpr std::string_view CVViewedDate = "CVViewedDate";
inline constexpr std::string_view CVAssignedDate = "CVAssignedDate";
inline constexpr std::string_view CVFirmTargetDate = "CVFirmTargetDate";
inline constexpr std::string_view CVCreatedDate = "CVCreatedDate";
inline constexpr std::string_view CVTaskStatus = "CVTaskStatus";
}  // namespace prop

struct LinkedProperty {
  std::string_view name;
  int type;             // olInteger, olDateTime or olYesNo
  int field;            // the task string field it mirrors
  bool onTaskItem;      // task items carry seven, appointments all eleven
};

inline constexpr std::array<LinkedProperty, 11> kLinkedProperties{{
    {prop::CVTaskID, olInteger, exchange::field::t_ID, true},
    {prop::CVTaskParentID, olInteger, exchange::field::pt_ID, true},
    {prop::CVTaskFolderID, olInteger, exchange::field::f_ID, true},
    {prop::CVPercentComplete, olInteger, exchange::field::PC, false},
    {prop::CVStartDate, olDateTime, exchange::field::s_Date, false},
    {prop::CVDateCompleted, olDateTime, exchange::field::comp_Date, false},
    {prop::CVViewedDate, olDateTime, exchange::field::v_Date, true},
    {prop::CVAssignedDate, olDateTime, exchange::field::a_Date, true},
    {prop::CVFirmTargetDate, olYesNo, exchange::field::ft_Date, true},
    {prop::CVCreatedDate, olDateTime, exchange::field::c_Date, true},
    {prop::CVTaskStatus, olInteger, exchange::field::stat, false},
}};

// The store's value for an empty date, 1 January 4501, and its text.
inline constexpr std::string_view kNoneDateText = "01/01/4501";
DateTime NoneDate();
bool IsNoneDate(DateTime value);

// The identity that stands for "none" in pt_ID, f_ID and r_ID.
inline constexpr std::int16_t kNoneIdentity = -1;

// Find, else Add with exactly the name and type; then set Value. The type of an existing
// property is neither tested nor changed. Returns the property, found or added.
std::shared_ptr<UserProperty> SetUserProperty(OutlookItem& item, std::string_view name, int type,
                                              const Variant& value);

// Value of a property the routine did not just write: indexed by name, failing when the item
// lacks it.
Variant ReadUserProperty(OutlookItem& item, std::string_view name);

// The forms in which values read back from the store go into a record.
std::int16_t RecordInteger(const Variant& value);                        // 16-bit, "Overflow"
std::string RecordText(const Variant& value, const Locale& locale);      // short date form
bool RecordFlag(const Variant& value);                                   // yes/no

// A numeric host field: LeadingNumber rounded down.
double HostNumber(std::string_view text);

// A host date text when it is a date, else the none date's text.
Variant HostDateOrNone(std::string_view text, const Locale& locale);

// Replaces an empty parent or folder identity text of task It by "-1", in place, and returns
// the (possibly replaced) text.
const std::string& ApplyNoneIdentity(exchange::TaskPieces& pieces, std::int64_t It, int k);

// Importance: 1 for the empty text; else 2 above 1, 1 for 1, 0 below 1.
std::int16_t ImportanceCode(std::string_view text);
// Status: the number when 0, 2, 3 or 4, else 1.
std::int16_t StatusCode(std::string_view text);
// Sensitivity: 1 (personal) above 0, else 0 (normal).
std::int16_t SensitivityCode(std::string_view text);
// Host recurrence 1..4 to the store's recurrence type 0, 1, 2, 5; nullopt for any other code.
std::optional<int> RecurrenceTypeForHostCode(std::int64_t hostCode);
// The store's recurrence type 0, 1, 2, 5 to the host code 1..4; -1 for any other type.
std::int16_t HostCodeForRecurrenceType(int recurrenceType);

// A CVTaskID property belongs to a key when its value rounded down equals the key.
bool MatchesKey(const UserProperty& cvTaskId, double key);

}  // namespace ferrymark::outlook
