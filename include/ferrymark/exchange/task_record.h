#pragma once

#include <cstdint>
#include <string>

namespace ferrymark::exchange {

// One task as Outlook holds it after an item routine: 18 fields that travel in the task string,
// in this order, and EntryID, which nothing reads or writes.
// Booleans are the record's 16-bit flags (true is -1 in automation terms).
struct sTask {
  std::int16_t t_ID = 0;
  std::string title;
  std::int16_t p_ID = 0;
  std::int16_t pt_ID = 0;
  std::int16_t f_ID = 0;
  std::int16_t PC = 0;
  std::string comm;
  std::string s_Date;
  std::string d_Date;
  std::string comp_Date;
  std::int16_t r_ID = 0;
  std::string v_Date;
  std::string a_Date;
  bool ft_Date = false;
  std::string c_Date;
  std::int16_t stat = 0;
  bool sen = false;
  std::string mod_Time;
  std::string EntryID;

  bool operator==(const sTask&) const = default;
};

// Positions of the fields within one task of the task string.
namespace field {
inline constexpr int t_ID = 0;
inline constexpr int title = 1;
inline constexpr int p_ID = 2;
inline constexpr int pt_ID = 3;
inline constexpr int f_ID = 4;
inline constexpr int PC = 5;
inline constexpr int comm = 6;
inline constexpr int s_Date = 7;
inline constexpr int d_Date = 8;
inline constexpr int comp_Date = 9;
inline constexpr int r_ID = 10;
inline constexpr int v_Date = 11;
inline constexpr int a_Date = 12;
inline constexpr int ft_Date = 13;
inline constexpr int c_Date = 14;
inline constexpr int stat = 15;
inline constexpr int sen = 16;
inline constexpr int mod_Time = 17;
}  // namespace field

}  // namespace ferrymark::exchange
