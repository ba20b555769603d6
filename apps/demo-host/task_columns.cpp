#include "task_columns.h"

#include <array>

#include "ferrymark/exchange/task_record.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/numbers.h"

namespace ferrymark::demo {
namespace {

namespace field = exchange::field;

struct Column {
  ColumnKind kind;
  const char* title;
};

// In the order of the task string's fields.
constexpr std::array<Column, exchange::kFieldsPerTask> kColumns = {{
    {ColumnKind::Text, "ID"},
    {ColumnKind::Text, "Title"},
    {ColumnKind::Choice, "Priority"},
    {ColumnKind::Text, "Parent"},
    {ColumnKind::Text, "Folder"},
    {ColumnKind::Text, "% Done"},
    {ColumnKind::Text, "Notes"},
    {ColumnKind::Date, "Start"},
    {ColumnKind::Date, "Due"},
    {ColumnKind::Date, "Done"},
    {ColumnKind::Choice, "Repeats"},
    {ColumnKind::Date, "Viewed"},
    {ColumnKind::Date, "Assigned"},
    {ColumnKind::Flag, "Firm due date"},
    {ColumnKind::Date, "Created"},
    {ColumnKind::Choice, "Status"},
    {ColumnKind::Flag, "Private"},
    {ColumnKind::Stamp, "Changed"},
}};

double Number(const std::string& text) {
  return RoundDown(LeadingNumber(text));
}

// The code a Choice field holds, read with the rules the item routines apply: an empty or
// out-of-range priority is normal, any status but 0, 2, 3 and 4 is in progress, a recurrence
// other than 1 to 4 is none (index 0 here).
int ChoiceIndex(int f, const std::string& text) {
  const double n = Number(text);
  if (f == field::p_ID) {
    if (text.empty() || n == 1) return 1;
    return n > 1 ? 2 : 0;
  }
  if (f == field::stat) return n == 0 || n == 2 || n == 3 || n == 4 ? static_cast<int>(n) : 1;
  return n >= 1 && n <= 4 ? static_cast<int>(n) : 0;
}

// The host's text for the word at `index` of a Choice column.
std::string ChoiceText(int f, int index) {
  if (f == field::r_ID) return index == 0 ? "" : std::to_string(index);
  return std::to_string(index);
}

}  // namespace

ColumnKind KindOf(int f) {
  return kColumns.at(static_cast<std::size_t>(f)).kind;
}

QString ColumnTitle(int f) {
  return QString::fromLatin1(kColumns.at(static_cast<std::size_t>(f)).title);
}

QStringList ChoicesOf(int f) {
  if (f == field::p_ID) return {"Low", "Normal", "High"};
  if (f == field::r_ID) return {"", "Daily", "Weekly", "Monthly", "Yearly"};
  if (f == field::stat) return {"Not started", "In progress", "Complete", "Waiting", "Deferred"};
  return {};
}

QString Shown(int f, const std::string& hostText, const Locale& locale) {
  switch (KindOf(f)) {
    case ColumnKind::Choice:
      return ChoicesOf(f).at(ChoiceIndex(f, hostText));
    case ColumnKind::Date: {
      const auto date = locale.Parse(hostText);
      return !date || outlook::IsNoneDate(*date) ? QString() : QString::fromStdString(hostText);
    }
    case ColumnKind::Flag:
      return {};
    case ColumnKind::Text:
    case ColumnKind::Stamp:
      break;
  }
  return QString::fromStdString(hostText);
}

bool Checked(int f, const std::string& hostText) {
  // A firm target is any non-zero number; a private task one above zero.
  return f == field::sen ? Number(hostText) > 0 : Number(hostText) != 0;
}

std::string FlagText(bool checked) {
  return checked ? "1" : "0";
}

std::optional<std::string> HostForm(int f, const QString& shown, const Locale& locale) {
  const std::string text = shown.trimmed().toStdString();
  switch (KindOf(f)) {
    case ColumnKind::Choice: {
      const auto index = ChoicesOf(f).indexOf(shown);
      if (index < 0) return std::nullopt;
      return ChoiceText(f, static_cast<int>(index));
    }
    case ColumnKind::Date:
      if (text.empty()) return text;
      if (!locale.IsDateText(text)) return std::nullopt;
      return text;
    case ColumnKind::Flag:
    case ColumnKind::Stamp:
      return std::nullopt;
    case ColumnKind::Text:
      break;
  }
  return shown.toStdString();
}

}  // namespace ferrymark::demo
