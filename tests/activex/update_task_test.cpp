/*
 * Calls the control's UpdateTask the way a host does and checks what comes back in the caller's
 * own storage. UpdateTaskCall sets up the situation: an initialised control, a task item and an
 * appointment from the client, an array of text fields and an sTask record. ByName sends these
 * through IDispatch::Invoke, while other tests hand the same variables to the vtable method, so
 * both routes are held to the same results. A call may change its fixture, so the table of
 * failures builds a new one for each run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/automation/store.h"
#include "host_tasks.h"
#include "test_host.h"

// UpdateTask called by a host with the client's own items, its array of task-string fields by
// reference and its sTask record by reference, through the type library's record information.
namespace ferrymark::activex_testing {
namespace {

// Gives null for an item that is not a com::Dispatched. Callers do not release the pointer; they
// use it while the UpdateTaskCall holds the item's shared_ptr.
IDispatch* DispatchOf(const std::shared_ptr<outlook::OutlookItem>& item) {
  auto* dispatched = dynamic_cast<com::Dispatched*>(item.get());
  return dispatched ? dispatched->DispatchPointer() : nullptr;
}

// A one-dimensional array of texts numbered from 0, as a split task string is.
SAFEARRAY* TextArray(const std::vector<std::string>& texts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  for (LONG index = 0; index < static_cast<LONG>(texts.size()); ++index) {
    // SafeArrayPutElement stores its own copy of a BSTR, so the string made here is still ours to
    // free on each turn.
    BSTR text = SysAllocString(Wide(texts[index]).c_str());
    SafeArrayPutElement(array, &index, text);
    SysFreeString(text);
  }
  return array;
}

// SafeArrayGetElement hands out a copy of the string that the caller must free; the array stays as
// it was.
std::string Element(SAFEARRAY* array, LONG index) {
  BSTR text = nullptr;
  SafeArrayGetElement(array, &index, &text);
  std::string result = Narrow(text);
  SysFreeString(text);
  return result;
}

// Finds sTask in the registered type library, version 1.0, and turns its type description into the
// IRecordInfo that creates and destroys such records. The library has to be registered on the
// machine.
ComRef<IRecordInfo> TaskRecordInfo() {
  ComRef<ITypeLib> library;
  EXPECT_EQ(LoadRegTypeLib(LIBID_Ferrymark, 1, 0, 1033, library.Receive()), S_OK);
  ComRef<ITypeInfo> record;
  MEMBERID member = 0;
  // FindName reads this as the most matches it may return and writes back how many it found; with
  // 1, a single ITypeInfo and MEMBERID are room enough.
  USHORT found = 1;
  wchar_t name[] = L"sTask";
  EXPECT_EQ(library->FindName(name, 0, record.Receive(), &member, &found), S_OK);
  ComRef<IRecordInfo> info;
  EXPECT_EQ(GetRecordInfoFromTypeInfo(record.Get(), info.Receive()), S_OK);
  return info;
}

// The client's new task item and appointment, and the host's task whose parent and folder are
// empty.
struct UpdateTaskCall {
  UpdateTaskCall() {
    PersistenceFor(control.Get());
    testing::HostTask host;
    host.t_ID = "42";
    host.title = "Order paper";
    host.s_Date = "2008/11/01";
    host.d_Date = "2008/12/01";
    host.r_ID = "2";
    host.sen = "1";
    const auto fields = host.Fields();
    pieces = TextArray(std::vector<std::string>(fields.begin(), fields.end()));
    recordInfo = TaskRecordInfo();
    record = static_cast<::sTask*>(recordInfo->RecordCreate());
    // A value put in before the call, so a test can see that UpdateTask leaves this field alone.
    // The record owns the string from here on.
    record->EntryID = SysAllocString(L"kept");
  }
  ~UpdateTaskCall() {
    // A destructor's body runs before the members go, so recordInfo is still there to destroy the
    // record it created, along with the strings the record holds.
    recordInfo->RecordDestroy(record);
    SafeArrayDestroy(pieces);
  }
  static void PersistenceFor(_Ferrymark* control) {
    ComRef<IPersistStreamInit> persistence;
    control->QueryInterface(IID_IPersistStreamInit,
                            reinterpret_cast<void**>(persistence.Receive()));
    persistence->InitNew();
  }

  // Through IDispatch, as a late-bound host calls it; the items by reference, the array by
  // reference, the record by reference with its record information.
  HRESULT ByName(IDispatch* appointmentObject, IDispatch* taskObject, LONG It,
                 std::string* description, HRESULT* code = nullptr) {
    // VT_BYREF arguments need the address of a pointer. A null taskObject therefore arrives as a
    // valid reference to an empty pointer, which is how the tests pass no task.
    IDispatch* appointmentRef = appointmentObject;
    IDispatch* taskRef = taskObject;
    VARIANTARG arguments[5];
    for (auto& argument : arguments) VariantInit(&argument);
    // Last to first.
    arguments[4].vt = VT_DISPATCH | VT_BYREF;
    arguments[4].ppdispVal = &appointmentRef;
    arguments[3].vt = VT_DISPATCH | VT_BYREF;
    arguments[3].ppdispVal = &taskRef;
    arguments[2].vt = VT_ARRAY | VT_BSTR | VT_BYREF;
    // The address of the member itself, so elements the call replaces are seen in pieces
    // afterwards.
    arguments[2].pparray = &pieces;
    arguments[1].vt = VT_I4;
    arguments[1].lVal = It;
    arguments[0].vt = VT_RECORD | VT_BYREF;
    // The variant only borrows the record and its IRecordInfo, as the other by-reference arguments
    // borrow theirs, so no argument is cleared after the call.
    arguments[0].pvRecord = record;
    arguments[0].pRecInfo = recordInfo.Get();
    DISPID id = DISPID_UNKNOWN;
    wchar_t name[] = L"UpdateTask";
    LPOLESTR names[] = {name};
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    DISPPARAMS parameters{arguments, nullptr, 5, 0};
    EXCEPINFO exception{};
    const HRESULT result = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                           &parameters, nullptr, &exception, nullptr);
    // When the method fails, Invoke returns DISP_E_EXCEPTION and the error's own number and text
    // are in the EXCEPINFO, whose strings the caller has to free. SysFreeString accepts the null
    // ones.
    if (description) *description = Narrow(exception.bstrDescription);
    if (code) *code = exception.scode;
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    return result;
  }

  // Members are built in this order, before the constructor's body: the locale ahead of the client
  // that connects with it, the client ahead of the two items it creates.
  ComRef<_Ferrymark> control = CreateControl();
  Locale locale{"en_US"};
  std::shared_ptr<outlook::Application> client =
      stores::automation::ConnectApplication(stores::automation::ServerKind::InProcess, locale);
  std::shared_ptr<outlook::OutlookItem> task = client->CreateItem(outlook::olTaskItem);
  std::shared_ptr<outlook::OutlookItem> appointment =
      client->CreateItem(outlook::olAppointmentItem);
  SAFEARRAY* pieces = nullptr;
  ComRef<IRecordInfo> recordInfo;
  ::sTask* record = nullptr;
};

TEST(UpdateTask, WritesTheClientsTaskItemAndFillsTheHostsRecordAndArray) {
  UpdateTaskCall call;
  std::string description;
  ASSERT_EQ(call.ByName(DispatchOf(call.appointment), DispatchOf(call.task), 0, &description), S_OK)
      << description;

  EXPECT_EQ(call.record->t_ID, 42);
  EXPECT_EQ(Narrow(call.record->title), "Order paper");
  EXPECT_EQ(call.record->pt_ID, -1);
  EXPECT_EQ(call.record->f_ID, -1);
  EXPECT_EQ(call.record->r_ID, 2);
  // The text "1" becomes VARIANT_TRUE, which is -1 and not 1.
  EXPECT_EQ(call.record->sen, VARIANT_TRUE);
  EXPECT_FALSE(Narrow(call.record->mod_Time).empty());
  EXPECT_EQ(Narrow(call.record->EntryID), "kept");
  // The empty parent and folder identities were replaced in the host's own array.
  EXPECT_EQ(Element(call.pieces, 3), "-1");
  EXPECT_EQ(Element(call.pieces, 4), "-1");
  EXPECT_EQ(Element(call.pieces, 1), "Order paper");

  auto& item = dynamic_cast<outlook::TaskItem&>(*call.task);
  EXPECT_EQ(item.Subject(), "Order paper");
  for (const char* property : {"CVTaskID", "CVTaskParentID", "CVTaskFolderID", "CVViewedDate",
                               "CVAssignedDate", "CVFirmTargetDate", "CVCreatedDate"}) {
    EXPECT_TRUE(item.UserProperties()->Find(property)) << property;
  }
  EXPECT_EQ(item.UserProperties()->Find("CVTaskID")->Value().ToInt32(), 42);
}

TEST(UpdateTask, FailuresComeBackAsTheCallsErrorWithWhatWasDoneKept) {
  UpdateTaskCall call;
  std::string description;
  // Task 1 of an array that holds one task: its first field is past the end.
  EXPECT_EQ(call.ByName(DispatchOf(call.appointment), DispatchOf(call.task), 1, &description),
            DISP_E_EXCEPTION);
  EXPECT_EQ(description, "Subscript out of range");

  EXPECT_EQ(call.ByName(DispatchOf(call.appointment), nullptr, 0, &description), DISP_E_EXCEPTION);
  EXPECT_EQ(description, "Object required");
}

// A host tells failures apart by their number (Err.Number), which comes from the failure's kind
// whatever detail its description adds; by the vtable and by name alike.
TEST(UpdateTask, ErrorNumbersComeFromTheFailuresKind) {
  // The low word is the number the host sees: 0x800A0009 gives 9, 0x800A000D gives 13, 0x800A0006
  // gives 6 and 0x800A01A8 gives 424.
  constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);
  constexpr HRESULT kTypeMismatch = static_cast<HRESULT>(0x800A000D);
  constexpr HRESULT kOverflow = static_cast<HRESULT>(0x800A0006);
  constexpr HRESULT kObjectRequired = static_cast<HRESULT>(0x800A01A8);
  struct Case {
    const char* what;
    std::function<void(UpdateTaskCall&)> arrange;
    LONG It;
    bool withTask;
    HRESULT code;
    std::string description;
  };
  const std::vector<Case> cases{
      {"a task past the array's end", nullptr, 1, true, kSubscriptOutOfRange,
       "Subscript out of range"},
      {"no task item", nullptr, 0, false, kObjectRequired, "Object required"},
      {"an array numbered from 1",
       [](UpdateTaskCall& call) {
         // Eighteen elements numbered 1 to 18, so there is no element 0 to read.
         SAFEARRAYBOUND bound{18, 1};
         SafeArrayDestroy(call.pieces);
         call.pieces = SafeArrayCreate(VT_BSTR, 1, &bound);
       },
       0, true, kSubscriptOutOfRange,
       "Subscript out of range: TaskPieces must be numbered from 0, as a split task string is"},
      {"an array of numbers",
       [](UpdateTaskCall& call) {
         SafeArrayDestroy(call.pieces);
         // ByName still labels this as an array of BSTR, so only the array's own element type
         // gives the mismatch away.
         call.pieces = SafeArrayCreateVector(VT_I4, 0, 18);
       },
       0, true, kTypeMismatch, "Type mismatch"},
      {"an identity past 16 bits",
       [](UpdateTaskCall& call) {
         LONG first = 0;
         // 99999 is past 32767 and past 65535, so it overflows 16 bits signed or unsigned.
         BSTR identity = SysAllocString(L"99999");
         SafeArrayPutElement(call.pieces, &first, identity);
         SysFreeString(identity);
       },
       0, true, kOverflow, "Overflow"},
  };
  for (const Case& c : cases) {
    for (const bool byName : {false, true}) {
      UpdateTaskCall call;
      if (c.arrange) c.arrange(call);
      IDispatch* appointmentRef = DispatchOf(call.appointment);
      IDispatch* taskRef = c.withTask ? DispatchOf(call.task) : nullptr;
      HRESULT code = S_OK;
      std::string description;
      if (byName) {
        EXPECT_EQ(call.ByName(appointmentRef, taskRef, c.It, &description, &code), DISP_E_EXCEPTION)
            << c.what;
      } else {
        // Clears what an earlier failure left on the thread, so the description read below comes
        // from this call.
        SetErrorInfo(0, nullptr);
        // By the vtable the error number is the return value itself, where ByName takes it from
        // the EXCEPINFO's scode.
        code = call.control->UpdateTask(&appointmentRef, &taskRef, &call.pieces, c.It, call.record);
        description = LastErrorDescription();
      }
      EXPECT_EQ(code, c.code) << c.what << (byName ? " by name" : " by the vtable");
      EXPECT_EQ(description, c.description) << c.what;
    }
  }
}

TEST(UpdateTask, TheVtableCallOfADualInterfaceHostBehavesTheSame) {
  UpdateTaskCall call;
  IDispatch* appointmentRef = DispatchOf(call.appointment);
  IDispatch* taskRef = DispatchOf(call.task);
  ASSERT_EQ(call.control->UpdateTask(&appointmentRef, &taskRef, &call.pieces, 0, call.record), S_OK)
      << LastErrorDescription();
  EXPECT_EQ(call.record->t_ID, 42);
  EXPECT_EQ(Element(call.pieces, 3), "-1");
}

}  // namespace
}  // namespace ferrymark::activex_testing
