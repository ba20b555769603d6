#pragma once

#include <cstddef>

// Where each field of sTask lies in memory for 32-bit and for 64-bit hosts, as the type library
// of each describes the record and as Windows lays out automation records: each field at a
// multiple of its own size, pointers (BSTRs) four bytes wide on 32-bit and eight on 64-bit. The
// control's declarations are held against this at compile time in both builds, and the tests
// hold each built type library against it.
namespace ferrymark::activex {

struct FieldPlace {
  const wchar_t* name;
  std::size_t offset32;
  std::size_t offset64;
};

inline constexpr FieldPlace kTaskRecordLayout[] = {
    {L"t_ID", 0, 0},     {L"title", 4, 8},       {L"p_ID", 8, 16},      {L"pt_ID", 10, 18},
    {L"f_ID", 12, 20},   {L"PC", 14, 22},        {L"comm", 16, 24},     {L"s_Date", 20, 32},
    {L"d_Date", 24, 40}, {L"comp_Date", 28, 48}, {L"r_ID", 32, 56},     {L"v_Date", 36, 64},
    {L"a_Date", 40, 72}, {L"ft_Date", 44, 80},   {L"c_Date", 48, 88},   {L"stat", 52, 96},
    {L"sen", 54, 98},    {L"mod_Time", 56, 104}, {L"EntryID", 60, 112},
};
inline constexpr std::size_t kTaskRecordSize32 = 64;
inline constexpr std::size_t kTaskRecordSize64 = 120;

// The offset of field `index` for this build's pointer size.
constexpr std::size_t FieldOffset(std::size_t index) {
  return sizeof(void*) == 8 ? kTaskRecordLayout[index].offset64 : kTaskRecordLayout[index].offset32;
}

}  // namespace ferrymark::activex
