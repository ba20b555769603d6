/*
 * Checks what registering the control left behind, through the registry and through the type
 * library API. Two tests work on registry keys, and the second also loads the module that the
 * first one's InprocServer32 value names, installs it for the user, removes it and registers it
 * for the machine again. The other tests depend on that last step, because they load the library
 * by its identifier or call through its marshaller. The TypeLibrary fixture loads the library
 * afresh for each test, which then walks type descriptions and compares flags, members, parameters
 * and fields with a table of expected rows. Descriptions borrowed from COM are copied into plain
 * strings and numbers before they are released.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_host.h"

// The control as regsvr32 registered it in the test prefix, and its type library read back as a
// host's designer reads it.
namespace ferrymark::activex_testing {
namespace {

// The text form is 38 characters with its braces, 39 with the terminator, so 40 is enough and the
// call cannot run short of room.
std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// A registry value under HKLM\Software\Classes; nullopt-like "<missing>" when absent.
std::wstring ClassesValue(const std::wstring& key, const wchar_t* name = nullptr) {
  // The size goes in as bytes, not characters. A value too long for the buffer makes the call fail
  // and so reads as "<missing>" too.
  wchar_t buffer[512] = {};
  DWORD size = sizeof buffer;
  // A null name reads the key's default value. The flag admits only REG_SZ data, so a value stored
  // under another type also counts as missing.
  const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + key).c_str(),
                                      name, RRF_RT_REG_SZ, nullptr, buffer, &size);
  return status == ERROR_SUCCESS ? std::wstring(buffer) : L"<missing>";
}

TEST(Registration, RegistersTheClassAsAControlWithItsProgIdsAndTypeLibrary) {
  const std::wstring classKey = L"CLSID\\" + GuidText(CLSID_Ferrymark);
  const std::wstring category = L"\\Implemented Categories\\{40FC6ED4-2438-11CF-A3DB-080036F12502}";
  EXPECT_EQ(ClassesValue(L"Ferrymark.Control\\CLSID"), GuidText(CLSID_Ferrymark));
  EXPECT_EQ(ClassesValue(L"Ferrymark.Control.1\\CLSID"), GuidText(CLSID_Ferrymark));
  EXPECT_EQ(ClassesValue(L"Ferrymark.Control\\CurVer"), L"Ferrymark.Control.1");
  EXPECT_EQ(ClassesValue(classKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  // A search instead of an equality, since the folder in front of the file name depends on where
  // the control was installed.
  EXPECT_NE(ClassesValue(classKey + L"\\InprocServer32").find(L"ferrymark.ocx"),
            std::wstring::npos);
  EXPECT_EQ(ClassesValue(classKey + L"\\ProgID"), L"Ferrymark.Control.1");
  EXPECT_EQ(ClassesValue(classKey + L"\\VersionIndependentProgID"), L"Ferrymark.Control");
  EXPECT_EQ(ClassesValue(classKey + L"\\Control"), L"");
  // The registry holds the flags as decimal text, so 0x20191 is compared as "131473".
  EXPECT_EQ(ClassesValue(classKey + L"\\MiscStatus\\1"), std::to_wstring(0x20191));
  EXPECT_NE(ClassesValue(classKey + L"\\ToolboxBitmap32").find(L"ferrymark.ocx, 1"),
            std::wstring::npos);
  EXPECT_EQ(ClassesValue(classKey + L"\\TypeLib"), GuidText(LIBID_Ferrymark));
  EXPECT_EQ(ClassesValue(classKey + L"\\Version"), L"1.0");
  EXPECT_EQ(ClassesValue(classKey + category), L"");
}

// Tells only whether the key opens for reading: a refusal for any other reason counts as absent
// too.
bool UserKeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + key).c_str(), 0, KEY_READ,
                    &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

// regsvr32 /n /i:user calls DllInstall with "user": the same keys under HKCU, and removed again.
TEST(Registration, APerUserRegistrationGoesUnderTheUsersClassesAndComesOutAgain) {
  // The module comes from the machine's registration. If that is absent, the path is "<missing>",
  // the load fails and the ASSERT below ends the test before anything is installed.
  const std::wstring path =
      ClassesValue(L"CLSID\\" + GuidText(CLSID_Ferrymark) + L"\\InprocServer32");
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_TRUE(module);
  using Install = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
  // Through void* first: a FARPROC is no function of this type to the compiler.
  const auto install =
      reinterpret_cast<Install>(reinterpret_cast<void*>(GetProcAddress(module, "DllInstall")));
  ASSERT_TRUE(install);
  const std::wstring classKey = L"CLSID\\" + GuidText(CLSID_Ferrymark);
  ASSERT_EQ(install(TRUE, L"user"), S_OK);
  // The elements of a braced list in a range-for must share one type, so the two literals are
  // wrapped to match the std::wstring results of the concatenations.
  for (const std::wstring& key :
       {classKey + L"\\Control", classKey + L"\\InprocServer32",
        std::wstring(L"Ferrymark.Control\\CLSID"), std::wstring(L"Ferrymark.Control.1\\CLSID")}) {
    EXPECT_TRUE(UserKeyExists(key));
  }
  ASSERT_EQ(install(FALSE, L"user"), S_OK);
  // The parent keys are looked up here, not the subkeys from the loop above, so an emptied key
  // left behind would fail as well.
  EXPECT_FALSE(UserKeyExists(classKey));
  EXPECT_FALSE(UserKeyExists(L"Ferrymark.Control"));
  // The machine's classes are untouched.
  EXPECT_EQ(ClassesValue(L"Ferrymark.Control\\CLSID"), GuidText(CLSID_Ferrymark));
  // Wine registers and removes a type library "for the user" machine-wide: register the
  // machine's again for the tests that read it.
  using Register = HRESULT(STDAPICALLTYPE*)();
  const auto registerServer = reinterpret_cast<Register>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  ASSERT_TRUE(registerServer);
  EXPECT_EQ(registerServer(), S_OK);
  // Comes last because install and registerServer point into this module's code.
  FreeLibrary(module);
}

// One function description from a type library. A property with a getter and a setter yields two
// of these with the same name and id, told apart by kind.
struct Member {
  std::wstring name;
  DISPID id;
  INVOKEKIND kind;
  std::wstring help;
};

// Lists the functions in the library's own order, inherited ones included where the type
// description reports them. OwnMembers filters this list; the events test takes it whole.
std::vector<Member> MembersOf(ITypeInfo& info) {
  TYPEATTR* attributes = nullptr;
  info.GetTypeAttr(&attributes);
  std::vector<Member> members;
  for (UINT index = 0; index < attributes->cFuncs; ++index) {
    FUNCDESC* function = nullptr;
    info.GetFuncDesc(index, &function);
    BSTR name = nullptr;
    BSTR help = nullptr;
    info.GetDocumentation(function->memid, &name, &help, nullptr, nullptr);
    // A missing name or help text is a null BSTR, from which a std::wstring must not be built,
    // hence the fallbacks. SysFreeString accepts null, so the frees need no test.
    members.push_back({name ? name : L"", function->memid, function->invkind, help ? help : L""});
    SysFreeString(name);
    SysFreeString(help);
    info.ReleaseFuncDesc(function);
  }
  info.ReleaseTypeAttr(attributes);
  return members;
}

// The dispatch interface's own members, after those of IDispatch.
std::vector<Member> OwnMembers(ITypeInfo& info) {
  std::vector<Member> members = MembersOf(info);
  // Removes ids from 0x60000000 up to and including 0x6001FFFF, the block where the inherited
  // IUnknown and IDispatch functions are numbered. UpdateTask with 1 and Font with -512 lie below
  // it and stay.
  std::erase_if(members, [](const Member& member) {
    return member.id >= 0x60000000 && member.id < 0x60020000;
  });
  return members;
}

ComRef<ITypeInfo> InfoOf(ITypeLib& library, const GUID& guid) {
  ComRef<ITypeInfo> info;
  // EXPECT, because ASSERT returns without a value and so does not compile in a function that
  // returns one.
  EXPECT_EQ(library.GetTypeInfoOfGuid(guid, info.Receive()), S_OK);
  return info;
}

// Copies the flags, and the kind if asked for, before the release, after which the attributes may
// no longer be read.
WORD FlagsOf(ITypeInfo& info, TYPEKIND* kind = nullptr) {
  TYPEATTR* attributes = nullptr;
  info.GetTypeAttr(&attributes);
  const WORD flags = attributes->wTypeFlags;
  if (kind) *kind = attributes->typekind;
  info.ReleaseTypeAttr(attributes);
  return flags;
}

// The marshaller of a call from another apartment looks the library up under locale 0, and hosts
// ask under their own locales: each finds the library that is registered under 1033.
TEST(Registration, TheTypeLibraryIsFoundUnderAnyLocale) {
  for (const LCID locale : {1033u, 0u, 1031u, 1041u, 2057u}) {
    // A new reference on each pass, so a library found for one locale cannot stand in for the
    // next. The locale is printed to show which lookup failed.
    ComRef<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_Ferrymark, 1, 0, locale, library.Receive()), S_OK) << locale;
  }
}

// A worker thread of the host, in an apartment of its own, reaches the control through a proxy
// of _Ferrymark that the type library's marshaller makes, failures with their numbers included.
TEST(Registration, AWorkerThreadCallsTheControlThroughAProxy) {
  ComRef<_Ferrymark> control = CreateControl();
  ComRef<IPersistStreamInit> persistence;
  control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(persistence.Receive()));
  // A new control expects InitNew or a load from storage before it is used, so this precedes the
  // worker's calls.
  ASSERT_EQ(persistence->InitNew(), S_OK);
  // Returns once the worker has finished. Until then this thread dispatches messages, which is how
  // the proxy's calls get to the control.
  const WorkerOutcome outcome = CallFromWorker(*control.Get());
  // Fatal, because the worker makes no calls without a proxy and the results below would then mean
  // nothing.
  ASSERT_EQ(outcome.unmarshal, S_OK) << "the proxy of _Ferrymark";
  EXPECT_EQ(outcome.put, S_OK);
  EXPECT_EQ(outcome.tasking, "8|From the worker");
  // The literal is too large for a signed 32-bit value and is therefore unsigned; the cast gives
  // it the type of the HRESULT it is compared with.
  EXPECT_EQ(outcome.fontNothing, static_cast<HRESULT>(0x800A01A8));
}

// Holds a loaded library for each test. A failed ASSERT in SetUp makes the framework skip the test
// body, so the tests use the reference without checking it.
class TypeLibrary : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadRegTypeLib(LIBID_Ferrymark, 1, 0, 1033, library.Receive()), S_OK);
  }
  ComRef<ITypeLib> library;
};

TEST_F(TypeLibrary, HasVersionOnePointZeroAndLocale1033) {
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  EXPECT_EQ(attributes->lcid, 1033u);
  library->ReleaseTLibAttr(attributes);
}

TEST_F(TypeLibrary, TheClassIsAControlWithItsDefaultInterfaceAndEvents) {
  const auto coclass = InfoOf(*library.Get(), CLSID_Ferrymark);
  TYPEKIND kind{};
  const WORD flags = FlagsOf(*coclass.Get(), &kind);
  EXPECT_EQ(kind, TKIND_COCLASS);
  EXPECT_TRUE(flags & TYPEFLAG_FCONTROL);
  EXPECT_TRUE(flags & TYPEFLAG_FCANCREATE);

  std::vector<std::pair<std::wstring, int>> implemented;
  // Index 0 and index 1 must both exist, or the ASSERT stops the test. Their order counts, as the
  // two pairs are compared in sequence.
  for (UINT index = 0; index < 2; ++index) {
    HREFTYPE reference = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(index, &reference), S_OK);
    ComRef<ITypeInfo> interfaceInfo;
    // A reference handle has meaning only to the type description that issued it, so the class
    // itself has to resolve it.
    ASSERT_EQ(coclass->GetRefTypeInfo(reference, interfaceInfo.Receive()), S_OK);
    BSTR name = nullptr;
    interfaceInfo->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    int implFlags = 0;
    coclass->GetImplTypeFlags(index, &implFlags);
    implemented.emplace_back(name, implFlags);
    SysFreeString(name);
  }
  // The flags must match exactly: the default interface has 1, and the event interface 1 | 2 = 3,
  // which marks it as the default source.
  const std::vector<std::pair<std::wstring, int>> expected{
      {L"_Ferrymark", IMPLTYPEFLAG_FDEFAULT},
      {L"__Ferrymark", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
  EXPECT_EQ(implemented, expected);
}

TEST_F(TypeLibrary, TheDefaultInterfaceIsDualAndHiddenWithItsMembersInOrder) {
  const auto dispatch = InfoOf(*library.Get(), IID__Ferrymark);
  EXPECT_TRUE(FlagsOf(*dispatch.Get()) & TYPEFLAG_FDUAL);
  EXPECT_TRUE(FlagsOf(*dispatch.Get()) & TYPEFLAG_FHIDDEN);
  const std::wstring back =
      L"Returns/sets the background color used to display text and graphics in an object.";
  const std::wstring fore =
      L"Returns/sets the foreground color used to display text and graphics in an object.";
  const std::wstring enabled =
      L"Returns/sets a value that determines whether an object can respond to user-generated "
      L"events.";
  const std::wstring font = L"Returns a Font object.";
  const std::wstring backStyle =
      L"Indicates whether a Label or the background of a Shape is transparent or opaque.";
  const std::wstring border = L"Returns/sets the border style for an object.";
  // Rows follow the library's order. Three methods take one row each and seven properties two, 3 +
  // 14 = 17. Font's setter is a PROPERTYPUTREF because it assigns an object reference, and -512 is
  // the standard id of a Font property.
  const std::vector<Member> expected{
      {L"UpdateTask", 1, INVOKE_FUNC, L""},
      {L"BackColor", 2, INVOKE_PROPERTYGET, back},
      {L"BackColor", 2, INVOKE_PROPERTYPUT, back},
      {L"ForeColor", 3, INVOKE_PROPERTYGET, fore},
      {L"ForeColor", 3, INVOKE_PROPERTYPUT, fore},
      {L"Enabled", 4, INVOKE_PROPERTYGET, enabled},
      {L"Enabled", 4, INVOKE_PROPERTYPUT, enabled},
      {L"Font", -512, INVOKE_PROPERTYGET, font},
      {L"Font", -512, INVOKE_PROPERTYPUTREF, font},
      {L"BackStyle", 5, INVOKE_PROPERTYGET, backStyle},
      {L"BackStyle", 5, INVOKE_PROPERTYPUT, backStyle},
      {L"BorderStyle", 6, INVOKE_PROPERTYGET, border},
      {L"BorderStyle", 6, INVOKE_PROPERTYPUT, border},
      {L"Refresh", 7, INVOKE_FUNC, L""},
      {L"SetTasking", 8, INVOKE_FUNC, L""},
      {L"Tasking", 9, INVOKE_PROPERTYGET, L""},
      {L"Tasking", 9, INVOKE_PROPERTYPUT, L""},
  };
  const std::vector<Member> members = OwnMembers(*dispatch.Get());
  // Fatal, since the loop indexes both lists with the same counter.
  ASSERT_EQ(members.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(members[index].name, expected[index].name) << "member " << index;
    EXPECT_EQ(members[index].id, expected[index].id) << "member " << index;
    EXPECT_EQ(members[index].kind, expected[index].kind) << "member " << index;
    EXPECT_EQ(members[index].help, expected[index].help) << "member " << index;
  }
}

TEST_F(TypeLibrary, UpdateTaskTakesObjectsTextsAndTheRecordByReference) {
  const auto dispatch = InfoOf(*library.Get(), IID__Ferrymark);
  ComRef<ITypeInfo> vtableHalf;
  HREFTYPE reference = 0;
  // Index -1 asks a dual interface for its other half, the vtable interface. That half lists just
  // the functions it adds, so function 0 below is UpdateTask, whereas the dispatch half begins
  // with the inherited ones.
  ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &reference), S_OK);
  ASSERT_EQ(dispatch->GetRefTypeInfo(reference, vtableHalf.Receive()), S_OK);
  FUNCDESC* function = nullptr;
  ASSERT_EQ(vtableHalf->GetFuncDesc(0, &function), S_OK);
  // Fatal, because the loop below reads exactly five entries of the parameter array.
  ASSERT_EQ(function->cParams, 5);
  // These pointers lead into the function description, which is why it is released only at the end
  // of the test.
  const TYPEDESC* parameters[5];
  for (int index = 0; index < 5; ++index)
    parameters[index] = &function->lprgelemdescParam[index].tdesc;
  EXPECT_EQ(parameters[0]->vt, VT_PTR);
  EXPECT_EQ(parameters[0]->lptdesc->vt, VT_DISPATCH);  // IDispatch**
  EXPECT_EQ(parameters[1]->vt, VT_PTR);
  EXPECT_EQ(parameters[1]->lptdesc->vt, VT_DISPATCH);
  EXPECT_EQ(parameters[2]->vt, VT_PTR);
  EXPECT_EQ(parameters[2]->lptdesc->vt, VT_SAFEARRAY);
  // Three levels deep: a pointer to a SAFEARRAY whose elements are BSTRs. Each lptdesc step peels
  // off one level.
  EXPECT_EQ(parameters[2]->lptdesc->lptdesc->vt, VT_BSTR);
  EXPECT_EQ(parameters[3]->vt, VT_I4);
  // No VT_PTR around it, so this one is passed by value.
  EXPECT_EQ(parameters[4]->vt, VT_PTR);
  ASSERT_EQ(parameters[4]->lptdesc->vt, VT_USERDEFINED);
  ComRef<ITypeInfo> record;
  ASSERT_EQ(vtableHalf->GetRefTypeInfo(parameters[4]->lptdesc->hreftype, record.Receive()), S_OK);
  BSTR name = nullptr;
  record->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::wstring(name), L"sTask");
  SysFreeString(name);
  vtableHalf->ReleaseFuncDesc(function);
}

TEST_F(TypeLibrary, TheEventsAreAHiddenDispatchInterfaceWithIdsOneToEleven) {
  const auto events = InfoOf(*library.Get(), DIID___Ferrymark);
  TYPEKIND kind{};
  EXPECT_TRUE(FlagsOf(*events.Get(), &kind) & TYPEFLAG_FHIDDEN);
  EXPECT_EQ(kind, TKIND_DISPATCH);
  const std::vector<std::pair<std::wstring, DISPID>> expected{
      {L"RanOnce", 1},   {L"StartSync", 2},  {L"GotError", 3}, {L"Click", 4},
      {L"DblClick", 5},  {L"KeyDown", 6},    {L"KeyPress", 7}, {L"KeyUp", 8},
      {L"MouseDown", 9}, {L"MouseMove", 10}, {L"MouseUp", 11}};
  std::vector<std::pair<std::wstring, DISPID>> found;
  // Taken without the filter of OwnMembers, so an additional function of whatever id would make
  // the comparison fail.
  for (const Member& member : MembersOf(*events.Get())) found.emplace_back(member.name, member.id);
  EXPECT_EQ(found, expected);
}

TEST_F(TypeLibrary, TheRecordHasNineteenFieldsInOrder) {
  ComRef<ITypeInfo> record;
  MEMBERID member = 0;
  // On the way in this is the number of matches there is room for, on the way out the number
  // found.
  USHORT foundCount = 1;
  // An array instead of a literal, because FindName takes a pointer to writable text. The 0 passed
  // after it lets the library compute the name's hash itself.
  wchar_t recordName[] = L"sTask";
  ASSERT_EQ(library->FindName(recordName, 0, record.Receive(), &member, &foundCount), S_OK);
  ASSERT_EQ(foundCount, 1);
  TYPEATTR* attributes = nullptr;
  record->GetTypeAttr(&attributes);
  EXPECT_EQ(attributes->typekind, TKIND_RECORD);
  const std::vector<std::pair<std::wstring, VARTYPE>> expected{
      {L"t_ID", VT_I2},     {L"title", VT_BSTR},     {L"p_ID", VT_I2},     {L"pt_ID", VT_I2},
      {L"f_ID", VT_I2},     {L"PC", VT_I2},          {L"comm", VT_BSTR},   {L"s_Date", VT_BSTR},
      {L"d_Date", VT_BSTR}, {L"comp_Date", VT_BSTR}, {L"r_ID", VT_I2},     {L"v_Date", VT_BSTR},
      {L"a_Date", VT_BSTR}, {L"ft_Date", VT_BOOL},   {L"c_Date", VT_BSTR}, {L"stat", VT_I2},
      {L"sen", VT_BOOL},    {L"mod_Time", VT_BSTR},  {L"EntryID", VT_BSTR}};
  std::vector<std::pair<std::wstring, VARTYPE>> found;
  // A record's fields are variables, not functions, hence cVars and GetVarDesc here. Name and type
  // are copied out before each description is released.
  for (UINT index = 0; index < attributes->cVars; ++index) {
    VARDESC* field = nullptr;
    record->GetVarDesc(index, &field);
    BSTR name = nullptr;
    record->GetDocumentation(field->memid, &name, nullptr, nullptr, nullptr);
    found.emplace_back(name, field->elemdescVar.tdesc.vt);
    SysFreeString(name);
    record->ReleaseVarDesc(field);
  }
  record->ReleaseTypeAttr(attributes);
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace ferrymark::activex_testing
