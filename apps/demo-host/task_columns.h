#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "ferrymark/exchange/host_tasks.h"
#include "ferrymark/platform/locale.h"

namespace ferrymark::demo {

// One row of the host's task list: the 18 fields of a task as the host keeps them, dates as text
// and flags as numbers. The table shows them in words; what goes to the control is this text.
using HostRow = exchange::HostTask;

// How a field is shown and edited in the table.
enum class ColumnKind {
  Text,    // as it stands
  Date,    // a date in the locale; the none date shows as an empty cell
  Choice,  // a code shown as a word, chosen from a list
  Flag,    // a check box
  Stamp,   // the time of the last change: set by the host, not edited
};

ColumnKind KindOf(int field);
// The column's title in words.
QString ColumnTitle(int field);
// The words a Choice column offers, in the order of their codes.
QStringList ChoicesOf(int field);

// The cell's text for a field in the host's form: a Choice code as its word (read as the control
// reads it), a none or non-date Date field as empty.
QString Shown(int field, const std::string& hostText, const Locale& locale);
// Whether a Flag field reads as yes, as the control reads it.
bool Checked(int field, const std::string& hostText);
// A Flag as the host keeps it.
std::string FlagText(bool checked);

// What the user typed or chose, in the host's form; nullopt when it is no valid value (a date
// the locale does not read, a word not on the list). An empty date is no date.
std::optional<std::string> HostForm(int field, const QString& shown, const Locale& locale);

}  // namespace ferrymark::demo
