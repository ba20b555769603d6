// The structures that cross COM, held at compile time against the layout both kinds of host
// expect: a difference is a build failure of the 32-bit or the 64-bit control, not a host that
// reads one field where another lies.

#include "activex/record_layout.h"

#include <oaidl.h>
#include <ocidl.h>

#include <cstddef>
#include <iterator>

#include "ferrymark_h.h"

namespace ferrymark::activex {
namespace {

constexpr bool kWide = sizeof(void*) == 8;

static_assert(sizeof(::sTask) == (kWide ? kTaskRecordSize64 : kTaskRecordSize32));
static_assert(std::size(kTaskRecordLayout) == 19);
static_assert(offsetof(::sTask, t_ID) == FieldOffset(0));
static_assert(offsetof(::sTask, title) == FieldOffset(1));
static_assert(offsetof(::sTask, p_ID) == FieldOffset(2));
static_assert(offsetof(::sTask, pt_ID) == FieldOffset(3));
static_assert(offsetof(::sTask, f_ID) == FieldOffset(4));
static_assert(offsetof(::sTask, PC) == FieldOffset(5));
static_assert(offsetof(::sTask, comm) == FieldOffset(6));
static_assert(offsetof(::sTask, s_Date) == FieldOffset(7));
static_assert(offsetof(::sTask, d_Date) == FieldOffset(8));
static_assert(offsetof(::sTask, comp_Date) == FieldOffset(9));
static_assert(offsetof(::sTask, r_ID) == FieldOffset(10));
static_assert(offsetof(::sTask, v_Date) == FieldOffset(11));
static_assert(offsetof(::sTask, a_Date) == FieldOffset(12));
static_assert(offsetof(::sTask, ft_Date) == FieldOffset(13));
static_assert(offsetof(::sTask, c_Date) == FieldOffset(14));
static_assert(offsetof(::sTask, stat) == FieldOffset(15));
static_assert(offsetof(::sTask, sen) == FieldOffset(16));
static_assert(offsetof(::sTask, mod_Time) == FieldOffset(17));
static_assert(offsetof(::sTask, EntryID) == FieldOffset(18));

// The system's structures the control fills or reads across COM.
static_assert(sizeof(VARIANT) == (kWide ? 24 : 16));
static_assert(sizeof(DISPPARAMS) == (kWide ? 24 : 16));
static_assert(sizeof(EXCEPINFO) == (kWide ? 64 : 32));
static_assert(offsetof(EXCEPINFO, scode) == (kWide ? 56 : 28));
static_assert(sizeof(CONNECTDATA) == (kWide ? 16 : 8));
static_assert(sizeof(CONTROLINFO) == (kWide ? 24 : 16));
static_assert(sizeof(SAFEARRAYBOUND) == 8);

}  // namespace
}  // namespace ferrymark::activex
