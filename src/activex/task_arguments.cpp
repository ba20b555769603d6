/*
 * Carries one UpdateTask call between a COM host's raw arguments and the control's own types.
 * CallUpdateTask wraps the host's two objects as items, copies the texts and the record into local
 * values, runs the pass on those copies and writes them back afterwards, also when the pass
 * throws. InvokeUpdateTask takes a call made by name: it unpacks five variants into the same kinds
 * of pointers and hands them to the interface's UpdateTask. Since the pass works on copies, the
 * host's array and record stay as they were until it has ended.
 */
#include "activex/task_arguments.h"

#include <oleauto.h>

#include <memory>
#include <string>

#include "activex/com_values.h"
#include "com/errors.h"
#include "ferrymark/platform/error.h"
#include "stores/automation/dispatch_client.h"
#include "stores/automation/objects.h"

namespace ferrymark::activex {
namespace {

using com::ThrowFailedCall;

// Visits every field the record shares with the host's, in the record's order; EntryID is
// neither read nor written.
template <typename Visit>
void ForEachField(exchange::sTask& ours, ::sTask& theirs, Visit visit) {
  // The types of each pair pick the overload of `visit`, so a field of a new type needs one in
  // both TakeField and GiveField.
  visit(ours.t_ID, theirs.t_ID);
  visit(ours.title, theirs.title);
  visit(ours.p_ID, theirs.p_ID);
  visit(ours.pt_ID, theirs.pt_ID);
  visit(ours.f_ID, theirs.f_ID);
  visit(ours.PC, theirs.PC);
  visit(ours.comm, theirs.comm);
  visit(ours.s_Date, theirs.s_Date);
  visit(ours.d_Date, theirs.d_Date);
  visit(ours.comp_Date, theirs.comp_Date);
  visit(ours.r_ID, theirs.r_ID);
  visit(ours.v_Date, theirs.v_Date);
  visit(ours.a_Date, theirs.a_Date);
  visit(ours.ft_Date, theirs.ft_Date);
  visit(ours.c_Date, theirs.c_Date);
  visit(ours.stat, theirs.stat);
  visit(ours.sen, theirs.sen);
  visit(ours.mod_Time, theirs.mod_Time);
}

struct TakeField {
  void operator()(std::int16_t& ours, SHORT theirs) const { ours = theirs; }
  // VARIANT_TRUE is -1; comparing with VARIANT_FALSE also takes a host's 1 as true.
  void operator()(bool& ours, VARIANT_BOOL theirs) const { ours = theirs != VARIANT_FALSE; }
  void operator()(std::string& ours, BSTR theirs) const { ours = Narrow(theirs); }
};

struct GiveField {
  void operator()(std::int16_t ours, SHORT& theirs) const { theirs = ours; }
  void operator()(bool ours, VARIANT_BOOL& theirs) const {
    // Assigning the bool directly would store 1, which a host comparing with VARIANT_TRUE (-1)
    // would not take as true.
    theirs = ours ? VARIANT_TRUE : VARIANT_FALSE;
  }
  void operator()(const std::string& ours, BSTR& theirs) const {
    // The copy is made before the old text is freed, so a throw here leaves the host's field still
    // pointing at a live string.
    BSTR copy = NewBstr(ours);
    SysFreeString(theirs);
    theirs = copy;
  }
};

// The host's array of texts, read into the pass's pieces and written back where they changed.
class HostPieces {
 public:
  // Refuses any array but a one-dimensional one of BSTRs before an element is read, because the
  // element calls below copy raw BSTR pointers.
  explicit HostPieces(SAFEARRAY* array) : array_(array) {
    if (SafeArrayGetDim(array_) != 1) throw Error(ErrorKind::SubscriptOutOfRange);
    VARTYPE type = VT_EMPTY;
    HRESULT result = SafeArrayGetVartype(array_, &type);
    if (FAILED(result) || type != VT_BSTR) throw Error(ErrorKind::TypeMismatch);
    LONG lower = 0;
    // An empty array has upper bound -1, so the loop below does not run and the pieces stay empty.
    LONG upper = -1;
    SafeArrayGetLBound(array_, 1, &lower);
    SafeArrayGetUBound(array_, 1, &upper);
    if (lower != 0) {
      throw Error(ErrorKind::SubscriptOutOfRange,
                  "TaskPieces must be numbered from 0, as a split task string is");
    }
    for (LONG index = 0; index <= upper; ++index) {
      BSTR text = nullptr;
      // SafeArrayGetElement hands out a copy of the string, which belongs to this loop and is
      // freed once converted.
      result = SafeArrayGetElement(array_, &index, &text);
      if (FAILED(result)) ThrowFailedCall("Reading TaskPieces", result);
      pieces_.push_back(Narrow(text));
      SysFreeString(text);
    }
    // The snapshot WriteBack compares with. It is matched by index, so the pass must keep the
    // number of pieces.
    original_ = pieces_;
  }

  exchange::TaskPieces& Pieces() { return pieces_; }

  // The elements the routine replaced, into the host's array.
  void WriteBack() {
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
      if (pieces_[index] == original_[index]) continue;
      BSTR element = NewBstr(pieces_[index]);
      LONG at = static_cast<LONG>(index);
      // SafeArrayPutElement stores its own copy and frees the element it replaces, so ours is
      // freed whether or not the call worked.
      const HRESULT result = SafeArrayPutElement(array_, &at, element);
      SysFreeString(element);
      if (FAILED(result)) ThrowFailedCall("Writing TaskPieces", result);
    }
  }

 private:
  // Borrowed from the host and never destroyed here; it must outlive this object.
  SAFEARRAY* array_;
  exchange::TaskPieces pieces_;
  exchange::TaskPieces original_;
};

// A null pointer and a pointer to a null object fail alike. The result holds a reference of its
// own, so the host's count is left balanced.
com::ComRef<IDispatch> RequiredObject(IDispatch** object) {
  if (!object || !*object) throw Error(ErrorKind::ObjectRequired);
  return com::ComRef<IDispatch>::Share(*object);
}

}  // namespace

void CallUpdateTask(control::Ferrymark& control, const Locale& locale, IDispatch** Appt,
                    IDispatch** Tsk, SAFEARRAY** TaskPieces, LONG It, ::sTask* Entry) {
  if (!TaskPieces || !*TaskPieces) throw Error(ErrorKind::SubscriptOutOfRange);
  if (!Entry) throw Error(ErrorKind::ObjectRequired);
  // Date texts cross to the host's items as dates read by the control's own locale.
  auto connection = std::make_shared<stores::automation::Connection>(locale);
  // Both items are given the same connection and the same write counts.
  auto writes = std::make_shared<stores::WriteCounts>();
  const auto appointment =
      stores::automation::AppointmentItemOver(connection, RequiredObject(Appt), writes);
  const auto task = stores::automation::TaskItemOver(connection, RequiredObject(Tsk), writes);

  HostPieces pieces(*TaskPieces);
  exchange::sTask record;
  ForEachField(record, *Entry, TakeField{});
  try {
    control.UpdateTask(*appointment, *task, pieces.Pieces(), It, record);
  } catch (...) {
    // The changes made before the failure go back first; the bare `throw` then passes on the
    // original exception with its type.
    pieces.WriteBack();
    ForEachField(record, *Entry, GiveField{});
    throw;
  }
  pieces.WriteBack();
  ForEachField(record, *Entry, GiveField{});
}

namespace {

// Steps through one VT_VARIANT|VT_BYREF level, the form in which script hosts pass their
// variables. A null inner pointer yields the argument itself.
const VARIANT& Plain(const VARIANTARG& argument) {
  if (argument.vt == (VT_VARIANT | VT_BYREF) && argument.pvarVal) return *argument.pvarVal;
  return argument;
}

// The argument's object, or nullptr with `ok` false when it is no object.
IDispatch** ObjectArgument(const VARIANTARG& argument, IDispatch*& byValue, bool& ok) {
  const VARIANT& value = Plain(argument);
  ok = true;
  if (value.vt == (VT_DISPATCH | VT_BYREF)) return value.ppdispVal;
  if (value.vt == VT_DISPATCH) {
    // `byValue` is the caller's variable, so the address returned stays valid for the whole call.
    // A null object is still `ok` here, which is why `ok` is separate from the pointer.
    byValue = value.pdispVal;
    return &byValue;
  }
  ok = false;
  return nullptr;
}

// Accepts arrays of BSTR only; an array of variants gives nullptr, which the caller reports as a
// mismatch. By value or by reference, the pointer leads to the argument's own SAFEARRAY, not to a
// duplicate.
SAFEARRAY** ArrayArgument(const VARIANTARG& argument, SAFEARRAY*& byValue) {
  const VARIANT& value = Plain(argument);
  if (value.vt == (VT_ARRAY | VT_BSTR | VT_BYREF)) return value.pparray;
  if (value.vt == (VT_ARRAY | VT_BSTR)) {
    byValue = value.parray;
    return &byValue;
  }
  return nullptr;
}

// The uuid ferrymark.idl gives sTask: a record of another type is refused.
GUID RecordGuid() {
  static constexpr GUID kTask = {
      0x58faee36, 0x58fc, 0x4ae1, {0x83, 0xf3, 0x8b, 0x8e, 0x88, 0x75, 0x24, 0x19}};
  return kTask;
}

::sTask* RecordArgument(const VARIANTARG& argument) {
  const VARIANT& value = Plain(argument);
  // A record by value and one by reference both keep their data in pvRecord, so the by-reference
  // bit is masked off before the test.
  if ((value.vt & ~VT_BYREF) != VT_RECORD || !value.pRecInfo || !value.pvRecord) return nullptr;
  GUID guid{};
  // The cast below relies on the memory having sTask's layout, so the record's own type
  // information must name that GUID first.
  if (FAILED(value.pRecInfo->GetGuid(&guid)) || !IsEqualGUID(guid, RecordGuid())) return nullptr;
  return static_cast<::sTask*>(value.pvRecord);
}

// `position` is the index in rgvarg, which runs backwards: 4 means the first parameter and 0 the
// last.
HRESULT Mismatch(UINT* argumentError, UINT position) {
  if (argumentError) *argumentError = position;
  return DISP_E_TYPEMISMATCH;
}

// The call's error information as the EXCEPINFO a late-bound caller reads.
HRESULT AsException(HRESULT failure, EXCEPINFO* exception) {
  if (!exception) return failure;
  *exception = EXCEPINFO{};
  exception->scode = failure;
  IErrorInfo* info = nullptr;
  // GetErrorInfo takes the error object off the thread. The two strings it fills pass to the
  // caller with the EXCEPINFO, and the caller frees them.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->Release();
  }
  return DISP_E_EXCEPTION;
}

}  // namespace

HRESULT InvokeUpdateTask(_Ferrymark& control, const DISPPARAMS& parameters, EXCEPINFO* exception,
                         UINT* argumentError) {
  if (parameters.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (parameters.cArgs != 5) return DISP_E_BADPARAMCOUNT;
  // Arguments come last to first.
  const VARIANTARG* arguments = parameters.rgvarg;
  IDispatch* appointmentValue = nullptr;
  IDispatch* taskValue = nullptr;
  bool ok = false;
  // With five arguments the order is: 4 the appointment, 3 the task, 2 the pieces, 1 the position,
  // 0 the record. The first mismatch in parameter order is the one reported.
  IDispatch** appointment = ObjectArgument(arguments[4], appointmentValue, ok);
  if (!ok) return Mismatch(argumentError, 4);
  IDispatch** task = ObjectArgument(arguments[3], taskValue, ok);
  if (!ok) return Mismatch(argumentError, 3);
  SAFEARRAY* piecesValue = nullptr;
  SAFEARRAY** pieces = ArrayArgument(arguments[2], piecesValue);
  if (!pieces) return Mismatch(argumentError, 2);
  VARIANT position;
  VariantInit(&position);
  // Converts into a separate variant, so the host's argument is left unchanged: a double 3.0 or
  // the text "3" both give lVal 3. A VT_I4 owns no memory and needs no clearing.
  if (FAILED(VariantChangeType(&position, const_cast<VARIANT*>(&Plain(arguments[1])), 0, VT_I4))) {
    return Mismatch(argumentError, 1);
  }
  ::sTask* record = RecordArgument(arguments[0]);
  if (!record) return Mismatch(argumentError, 0);
  const HRESULT result = control.UpdateTask(appointment, task, pieces, position.lVal, record);
  return FAILED(result) ? AsException(result, exception) : result;
}

}  // namespace ferrymark::activex
