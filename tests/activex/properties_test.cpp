/*
 * Drives the control through its COM interfaces, as a container would, and checks what comes back:
 * values, change announcements, the unsaved flag, saved data and error descriptions. Most tests
 * build a PlacedControl, which joins a fresh control to a site and two recording sinks, then start
 * its state with InitNew or a load before acting on it. Saved state goes through a property bag, a
 * stream or a storage and is usually read back into a second control, so that nothing can survive
 * in the first one. Failures are judged by their code and by the description left for the host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_host.h"

// The control's properties as a host sets, announces, saves and loads them.
namespace ferrymark::activex_testing {
namespace {

// QueryInterface adds a reference, which the returned ComRef owns. A refused query is recorded as
// a test failure but does not end the test.
template <typename T>
ComRef<T> Face(IUnknown* object, REFIID id) {
  ComRef<T> face;
  EXPECT_EQ(object->QueryInterface(id, reinterpret_cast<void**>(face.Receive())), S_OK);
  return face;
}

// The getter hands over a BSTR that the caller owns, so it is freed here once its text has been
// copied.
std::string TaskingOf(_Ferrymark& control) {
  BSTR text = nullptr;
  EXPECT_EQ(control.get_Tasking(&text), S_OK);
  std::string result = Narrow(text);
  SysFreeString(text);
  return result;
}

// COM promises a stable pointer only for IUnknown: two other interface pointers may differ and
// still belong to one object. Both sides are therefore asked for IUnknown before they are
// compared.
bool SameObject(IUnknown* one, IUnknown* other) {
  ComRef<IUnknown> first = Face<IUnknown>(one, IID_IUnknown);
  ComRef<IUnknown> second = Face<IUnknown>(other, IID_IUnknown);
  return first.Get() == second.Get();
}

// A control on a site of a host's, with the host's sinks connected.
struct PlacedControl {
  // The members below are already built when this body runs. The site is set before a test calls
  // InitNew or Load, because the default font is taken from the site. Neither is called here: each
  // test chooses how the control's state begins.
  PlacedControl() {
    site->font = NewFont(L"Tahoma", 10);
    Face<IOleObject>(control.Get(), IID_IOleObject)->SetClientSite(site);
    Connect(*control.Get(), IID_IPropertyNotifySink, *notifications);
    Connect(*control.Get(), DIID___Ferrymark, *events);
  }
  // The control is closed without saving and let go from its site first, then the test's own
  // references are given up. The control itself goes last, when the members are destroyed after
  // this body.
  ~PlacedControl() {
    Face<IOleObject>(control.Get(), IID_IOleObject)->Close(OLECLOSE_NOSAVE);
    Face<IOleObject>(control.Get(), IID_IOleObject)->SetClientSite(nullptr);
    site->Release();
    notifications->Release();
    events->Release();
  }
  ComRef<IPersistPropertyBag> Persistence() {
    return Face<IPersistPropertyBag>(control.Get(), IID_IPersistPropertyBag);
  }
  // Both answers are success codes, S_OK for changed and S_FALSE for unchanged, so tests must
  // compare the exact value; SUCCEEDED would accept either.
  HRESULT IsDirty() {
    return Face<IPersistStreamInit>(control.Get(), IID_IPersistStreamInit)->IsDirty();
  }

  ComRef<_Ferrymark> control = CreateControl();
  // The site and the sinks are reference counted and may also be held by the control, so they are
  // raw pointers ended by Release in the destructor and not by delete.
  Site* site = new Site(nullptr);
  NotifyLog* notifications = new NotifyLog();
  EventLog* events = new EventLog();
};

TEST(Properties, AFreshlyPlacedControlReadsTaskingAsZero) {
  PlacedControl placed;
  ASSERT_EQ(placed.Persistence()->InitNew(), S_OK);
  EXPECT_EQ(TaskingOf(*placed.control.Get()), "0");
  EXPECT_TRUE(placed.notifications->changed.empty());
}

TEST(Properties, SetTaskingAndTheTaskingPutStoreTheTextAndAnnounceIt) {
  PlacedControl placed;
  placed.Persistence()->InitNew();
  const std::wstring text = L"1|Call supplier|1";
  BSTR given = SysAllocString(text.c_str());
  EXPECT_EQ(placed.control->SetTasking(given), S_OK);
  EXPECT_EQ(TaskingOf(*placed.control.Get()), "1|Call supplier|1");
  EXPECT_EQ(placed.control->put_Tasking(given), S_OK);
  SysFreeString(given);
  // The second put stores the same text again and is still announced: the id 9 of Tasking comes
  // once for each call, whether or not the value differs.
  EXPECT_EQ(placed.notifications->changed, (std::vector<DISPID>{9, 9}));
}

TEST(Properties, EveryPutAnnouncesItsOwnIdAndMarksTheControlChanged) {
  PlacedControl placed;
  placed.Persistence()->InitNew();
  EXPECT_EQ(placed.IsDirty(), S_FALSE);
  ComRef<IFontDisp> font = NewFont(L"Arial", 12);
  _Ferrymark& control = *placed.control.Get();
  EXPECT_EQ(control.put_BackColor(0x00FF00), S_OK);
  EXPECT_EQ(control.put_ForeColor(0x0000FF), S_OK);
  EXPECT_EQ(control.put_Enabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(control.putref_Font(font.Get()), S_OK);
  EXPECT_EQ(control.put_BackStyle(1), S_OK);
  EXPECT_EQ(control.put_BorderStyle(1), S_OK);
  EXPECT_EQ(control.Refresh(), S_OK);
  // The ids stand in the order of the puts, with -512 the standard id of a Font property. Refresh
  // ran last and adds nothing to the list.
  EXPECT_EQ(placed.notifications->changed, (std::vector<DISPID>{2, 3, 4, -512, 5, 6}));
  EXPECT_EQ(placed.IsDirty(), S_OK);

  LONG color = 0;
  control.get_BackColor(&color);
  EXPECT_EQ(color, 0x00FF00);
  IFontDisp* held = nullptr;
  ASSERT_EQ(control.get_Font(&held), S_OK);
  EXPECT_TRUE(SameObject(held, font.Get())) << "the put keeps the given font itself";
  held->Release();
}

TEST(Properties, TheNewInstanceFontIsTheContainersAmbientFont) {
  PlacedControl placed;
  placed.Persistence()->InitNew();
  IFontDisp* font = nullptr;
  ASSERT_EQ(placed.control->get_Font(&font), S_OK);
  // Identity is tested, not an equal name and size: the control holds the very font object the
  // site offers.
  EXPECT_TRUE(SameObject(font, placed.site->font.Get()));
  font->Release();
}

TEST(Properties, SavingWritesTheSevenKeysInOrderWithTheirValues) {
  PlacedControl placed;
  placed.Persistence()->InitNew();
  placed.control->put_BackColor(255);
  placed.control->put_Enabled(VARIANT_TRUE);
  placed.control->put_BorderStyle(1);
  auto* bag = new MemoryBag();
  // The first TRUE asks the control to clear its unsaved flag, checked on the next line. The
  // second asks for all properties, so keys never put here, such as ForeColor, are written too.
  ASSERT_EQ(placed.Persistence()->Save(bag, TRUE, TRUE), S_OK);
  EXPECT_EQ(placed.IsDirty(), S_FALSE);

  std::vector<std::wstring> keys;
  for (const auto& [key, value] : bag->Keys()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"BackColor", L"ForeColor", L"Enabled", L"Font",
                                             L"BackStyle", L"BorderStyle", L"Tasking"}));
  // The variant type is checked beside the value, since a host reading the bag sees both: colours
  // are 32-bit integers, the styles 16-bit ones.
  EXPECT_EQ(bag->Find(L"BackColor")->vt, VT_I4);
  EXPECT_EQ(bag->Find(L"BackColor")->lVal, 255);
  EXPECT_EQ(bag->Find(L"Enabled")->vt, VT_BOOL);
  EXPECT_EQ(bag->Find(L"Enabled")->boolVal, VARIANT_TRUE);
  EXPECT_EQ(bag->Find(L"Font")->vt, VT_DISPATCH);
  EXPECT_TRUE(SameObject(bag->Find(L"Font")->pdispVal, placed.site->font.Get()));
  EXPECT_EQ(bag->Find(L"BorderStyle")->vt, VT_I2);
  EXPECT_EQ(bag->Find(L"BorderStyle")->iVal, 1);
  // A new control holds the 16-bit integer 0, and saves it as such.
  EXPECT_EQ(bag->Find(L"Tasking")->vt, VT_I2);
  EXPECT_EQ(bag->Find(L"Tasking")->iVal, 0);
  bag->Release();
}

TEST(Properties, LoadingReadsTheKeysInOrderAndKeepsATextTaskingAsText) {
  PlacedControl placed;
  auto* bag = new MemoryBag();
  ComRef<IFontDisp> stored = NewFont(L"Courier New", 9);
  ComVariant font;
  // Storing the raw pointer adds no reference, so the AddRef below gives the variant one of its
  // own, while `stored` keeps its own for the comparison at the end.
  font.Get().vt = VT_DISPATCH;
  font.Get().pdispVal = stored.Get();
  stored->AddRef();
  // The keys are put in another order than the expected one, and four of the seven are left out.
  // The recorded reads thus show the control's own order, and that it asks for missing keys as
  // well.
  bag->Put(L"Tasking", Text("2|Order paper"));
  bag->Put(L"BackStyle", Short(1));
  bag->Put(L"Font", std::move(font));
  ASSERT_EQ(placed.Persistence()->Load(bag, nullptr), S_OK);
  EXPECT_EQ(bag->Reads(),
            (std::vector<std::wstring>{L"BackColor", L"ForeColor", L"Enabled", L"Font",
                                       L"BackStyle", L"BorderStyle", L"Tasking"}));
  EXPECT_EQ(TaskingOf(*placed.control.Get()), "2|Order paper");
  SHORT backStyle = 0;
  placed.control->get_BackStyle(&backStyle);
  EXPECT_EQ(backStyle, 1);
  IFontDisp* held = nullptr;
  placed.control->get_Font(&held);
  EXPECT_TRUE(SameObject(held, stored.Get()));
  held->Release();
  EXPECT_TRUE(placed.notifications->changed.empty()) << "a load announces nothing";
  bag->Release();
}

TEST(Properties, LoadingAnEmptyBagGivesTheDefaults) {
  PlacedControl placed;
  auto* bag = new MemoryBag();
  ASSERT_EQ(placed.Persistence()->Load(bag, nullptr), S_OK);
  EXPECT_EQ(TaskingOf(*placed.control.Get()), "0");
  // Starts as the opposite of the expected value, so a getter that wrote nothing would fail the
  // check.
  VARIANT_BOOL enabled = VARIANT_TRUE;
  placed.control->get_Enabled(&enabled);
  EXPECT_EQ(enabled, VARIANT_FALSE);
  IFontDisp* font = nullptr;
  placed.control->get_Font(&font);
  EXPECT_TRUE(SameObject(font, placed.site->font.Get()));
  font->Release();
  bag->Release();
}

// A font's name and size as the font object reports them (the system may substitute the face).
std::pair<std::string, LONGLONG> FontOf(_Ferrymark& control) {
  IFontDisp* font = nullptr;
  EXPECT_EQ(control.get_Font(&font), S_OK);
  if (!font) return {};
  // The queried interface holds its own reference, so the one from the getter can be released
  // before the font is read.
  ComRef<IFont> face = Face<IFont>(font, IID_IFont);
  font->Release();
  BSTR name = nullptr;
  face->get_Name(&name);
  // A CY counts ten-thousandths: a size of 14 points is 140000 in int64, which compares exactly.
  CY size{};
  face->get_Size(&size);
  std::pair<std::string, LONGLONG> described{Narrow(name), size.int64};
  SysFreeString(name);
  return described;
}

TEST(Properties, AStreamSaveLoadsBackIntoANewControl) {
  PlacedControl first;
  first.Persistence()->InitNew();
  first.control->put_ForeColor(0x123456);
  first.control->putref_Font(NewFont(L"Courier New", 14).Get());
  BSTR text = SysAllocString(L"3|Ring the bank");
  first.control->SetTasking(text);
  SysFreeString(text);
  ComRef<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
  ASSERT_EQ(Face<IPersistStreamInit>(first.control.Get(), IID_IPersistStreamInit)
                ->Save(stream.Get(), TRUE),
            S_OK);

  PlacedControl second;
  // Saving leaves the stream's position behind the written data and a load reads from the current
  // position, so the stream is set back to its start. The second control gets no InitNew, as the
  // load takes its place.
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(
      Face<IPersistStreamInit>(second.control.Get(), IID_IPersistStreamInit)->Load(stream.Get()),
      S_OK);
  EXPECT_EQ(TaskingOf(*second.control.Get()), "3|Ring the bank");
  LONG color = 0;
  second.control->get_ForeColor(&color);
  EXPECT_EQ(color, 0x123456);
  // Compared by name and size, because the font travels through the stream as data and not as the
  // same object.
  EXPECT_EQ(FontOf(*second.control.Get()), FontOf(*first.control.Get()));
}

// The length comes from the BSTR itself and not from a search for the end, so embedded NULs and
// whatever follows them are kept.
std::wstring WideTaskingOf(_Ferrymark& control) {
  BSTR text = nullptr;
  EXPECT_EQ(control.get_Tasking(&text), S_OK);
  std::wstring result(text, SysStringLen(text));
  SysFreeString(text);
  return result;
}

// SysAllocStringLen copies the given number of units, where SysAllocString would stop at the first
// NUL. The result is returned unchecked for the caller to assert.
HRESULT PutTasking(_Ferrymark& control, const std::wstring& text, bool bySetTasking) {
  BSTR given = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  const HRESULT result = bySetTasking ? control.SetTasking(given) : control.put_Tasking(given);
  SysFreeString(given);
  return result;
}

// The TRUE ties the memory to the stream, which frees it at its last release.
ComRef<IStream> NewStream() {
  ComRef<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
  return stream;
}

void Rewind(IStream& stream) {
  stream.Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
}

// Whatever UTF-16 units a host hands over come back unchanged, from the get and from a saved
// copy: an embedded NUL, halves of surrogate pairs on their own or in the wrong order.
TEST(Properties, TaskingGivesBackExactlyWhatItWasGiven) {
  // The explicit lengths carry the text past its first NUL. In the second text, 7 also takes in
  // the literal's own terminator, so it ends in two NULs.
  const std::vector<std::wstring> texts{
      std::wstring(L"abc\0def", 7),      std::wstring(L"1|a\0|\0", 7),
      L"lone high \xD800 in the middle", L"lone low at the end \xDC00",
      L"\xDC00\xD800 reversed pair",     L"a pair \xD83D\xDE00 and \xE9",
  };
  for (const std::wstring& text : texts) {
    for (const bool bySetTasking : {true, false}) {
      // A new control for each of the twelve pairings of text and way of putting, so a value left
      // by the round before cannot pass for this one's.
      PlacedControl placed;
      placed.Persistence()->InitNew();
      ASSERT_EQ(PutTasking(*placed.control.Get(), text, bySetTasking), S_OK);
      EXPECT_EQ(WideTaskingOf(*placed.control.Get()), text);

      const ComRef<IStream> stream = NewStream();
      ASSERT_EQ(Face<IPersistStreamInit>(placed.control.Get(), IID_IPersistStreamInit)
                    ->Save(stream.Get(), TRUE),
                S_OK);
      Rewind(*stream.Get());
      PlacedControl loaded;
      ASSERT_EQ(Face<IPersistStreamInit>(loaded.control.Get(), IID_IPersistStreamInit)
                    ->Load(stream.Get()),
                S_OK);
      EXPECT_EQ(WideTaskingOf(*loaded.control.Get()), text);
    }
  }
}

// Containers that save through OLE's own helpers reach the control by IPersistStream, and
// document containers by IPersistStorage; each loads into a control OLE creates itself.
TEST(Properties, OlesStreamAndStorageHelpersSaveAndLoadTheControl) {
  PlacedControl first;
  first.Persistence()->InitNew();
  ASSERT_EQ(PutTasking(*first.control.Get(), L"5|Pay the rent", true), S_OK);
  first.control->put_BorderStyle(1);

  const ComRef<IStream> stream = NewStream();
  // The helper writes the class id ahead of the control's data. OleLoadFromStream reads that id to
  // create the object, which is why no second control is made here. It also has the control clear
  // its unsaved flag.
  ASSERT_EQ(OleSaveToStream(Face<IPersistStream>(first.control.Get(), IID_IPersistStream).Get(),
                            stream.Get()),
            S_OK);
  EXPECT_EQ(first.IsDirty(), S_FALSE);
  Rewind(*stream.Get());
  ComRef<_Ferrymark> fromStream;
  ASSERT_EQ(OleLoadFromStream(stream.Get(), IID__Ferrymark,
                              reinterpret_cast<void**>(fromStream.Receive())),
            S_OK)
      << LastErrorDescription();
  EXPECT_EQ(TaskingOf(*fromStream.Get()), "5|Pay the rent");

  ComRef<ILockBytes> bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Receive()), S_OK);
  ComRef<IStorage> storage;
  ASSERT_EQ(
      StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                   0, storage.Receive()),
      S_OK);
  const auto persistStorage = Face<IPersistStorage>(first.control.Get(), IID_IPersistStorage);
  ASSERT_EQ(OleSave(persistStorage.Get(), storage.Get(), TRUE), S_OK) << LastErrorDescription();
  // OleSave leaves this call to its caller: until it comes, the object may not write to its
  // storage. The null says that no other storage replaces the present one.
  ASSERT_EQ(persistStorage->SaveCompleted(nullptr), S_OK);
  ComRef<_Ferrymark> fromStorage;
  ASSERT_EQ(OleLoad(storage.Get(), IID__Ferrymark, nullptr,
                    reinterpret_cast<void**>(fromStorage.Receive())),
            S_OK)
      << LastErrorDescription();
  EXPECT_EQ(TaskingOf(*fromStorage.Get()), "5|Pay the rent");
  // A second property, so that a load restoring only the text would not pass.
  SHORT border = 0;
  fromStorage->get_BorderStyle(&border);
  EXPECT_EQ(border, 1);

  // A new document's control gets the defaults; a storage without the control's stream is
  // refused with a description.
  ComRef<IStorage> empty;
  ASSERT_EQ(storage->CreateStorage(L"empty", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   0, empty.Receive()),
            S_OK);
  PlacedControl fresh;
  const auto freshStorage = Face<IPersistStorage>(fresh.control.Get(), IID_IPersistStorage);
  ASSERT_EQ(freshStorage->InitNew(empty.Get()), S_OK);
  EXPECT_EQ(TaskingOf(*fresh.control.Get()), "0");
  // Clears the thread's error object, so that a description found afterwards comes from the call
  // under test and not from an earlier failure.
  SetErrorInfo(0, nullptr);
  EXPECT_TRUE(FAILED(freshStorage->Load(empty.Get())));
  EXPECT_NE(LastErrorDescription().find("no saved properties"), std::string::npos)
      << LastErrorDescription();
}

// What a save writes always loads again: a text longer than a saved text may be fails the save,
// with a description, before the stream holds anything.
TEST(Properties, ATextTooLongToLoadAgainIsNotSaved) {
  PlacedControl placed;
  placed.Persistence()->InitNew();
  constexpr std::size_t kLongestSavedText = 64 * 1024 * 1024;
  // The put itself takes the oversized text; the limit applies on saving. 64 * 1024 * 1024 is
  // 67108864, and one more gives the 67108865 named in the message.
  ASSERT_EQ(PutTasking(*placed.control.Get(), std::wstring(kLongestSavedText + 1, L'x'), true),
            S_OK);
  const ComRef<IStream> stream = NewStream();
  SetErrorInfo(0, nullptr);
  EXPECT_TRUE(FAILED(Face<IPersistStreamInit>(placed.control.Get(), IID_IPersistStreamInit)
                         ->Save(stream.Get(), TRUE)));
  EXPECT_NE(LastErrorDescription().find("\"Tasking\" holds 67108865 characters"), std::string::npos)
      << LastErrorDescription();
  STATSTG status{};
  ASSERT_EQ(stream->Stat(&status, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(status.cbSize.QuadPart, 0u) << "nothing written";
  // A failed save must leave the flag set, or a host would take the text for stored and drop it.
  EXPECT_EQ(placed.IsDirty(), S_OK) << "still unsaved";
}

// Failures reach the host as error codes with a description, by the vtable and by name.
TEST(Properties, FailuresComeBackWithTheirDescription) {
  PlacedControl placed;
  placed.Persistence()->InitNew();

  // Each with the number of its kind, which hosts test (Err.Number): 424, 13, 6.
  SetErrorInfo(0, nullptr);
  // The low 16 bits of the code hold the number: 0x01A8 is 424, and below 0x000D is 13 and 0x0006
  // is 6.
  EXPECT_EQ(placed.control->putref_Font(nullptr), static_cast<HRESULT>(0x800A01A8));
  EXPECT_EQ(LastErrorDescription(), "Object required");

  struct BadKey {
    ComVariant value;
    HRESULT code;
    const char* description;
  };
  ComVariant tooWide;
  tooWide.Get().vt = VT_I4;
  // Beyond 32767, the largest value of the 16-bit BackStyle, so the number is readable but does
  // not fit: Overflow and not Type mismatch.
  tooWide.Get().lVal = 100000;
  for (const BadKey& bad :
       {BadKey{Text("not a number"), static_cast<HRESULT>(0x800A000D), "Type mismatch"},
        BadKey{tooWide, static_cast<HRESULT>(0x800A0006), "Overflow"}}) {
    auto* bag = new MemoryBag();
    bag->Put(L"BackStyle", bad.value);
    EXPECT_EQ(placed.Persistence()->Load(bag, nullptr), bad.code) << bad.description;
    EXPECT_EQ(LastErrorDescription(), bad.description);
    bag->Release();
  }

  ComRef<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive());
  stream->Write("garbage!", 8, nullptr);
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  EXPECT_TRUE(FAILED(
      Face<IPersistStreamInit>(placed.control.Get(), IID_IPersistStreamInit)->Load(stream.Get())));
  EXPECT_NE(LastErrorDescription().find("damaged"), std::string::npos);

  std::string description;
  ComVariant nothing;
  nothing.Get().vt = VT_DISPATCH;
  nothing.Get().pdispVal = nullptr;
  // By name the failure takes another route: Invoke answers DISP_E_EXCEPTION and the description
  // arrives with the call's exception data, so it is read from the parameter.
  EXPECT_EQ(CallByName(*placed.control.Get(), L"Font", DISPATCH_PROPERTYPUTREF, {nothing}, nullptr,
                       &description),
            DISP_E_EXCEPTION);
  EXPECT_EQ(description, "Object required");

  // A failure of no familiar kind has no number of its own.
  placed.notifications->answer = E_ACCESSDENIED;
  // The sink's refusal makes the put fail, but its E_ACCESSDENIED is not passed on: the host gets
  // E_FAIL and a description naming the announcement that failed.
  EXPECT_EQ(placed.control->put_BackColor(1), E_FAIL);
  EXPECT_NE(LastErrorDescription().find("BackColor changed"), std::string::npos);
}

TEST(Properties, LateBoundHostsReachEveryMemberByName) {
  PlacedControl placed;
  placed.Persistence()->InitNew();
  ComVariant result;
  ASSERT_EQ(
      CallByName(*placed.control.Get(), L"Tasking", DISPATCH_PROPERTYGET, {}, result.Receive()),
      S_OK);
  // The value held is still the integer 0, yet a call by name receives text, just as the vtable
  // getter gives it.
  ASSERT_EQ(result.Get().vt, VT_BSTR);
  EXPECT_EQ(Narrow(result.Get().bstrVal), "0");
  ASSERT_EQ(CallByName(*placed.control.Get(), L"SetTasking", DISPATCH_METHOD, {Text("a|b")}), S_OK);
  ASSERT_EQ(CallByName(*placed.control.Get(), L"BorderStyle", DISPATCH_PROPERTYPUT, {Short(1)}),
            S_OK);
  ASSERT_EQ(CallByName(*placed.control.Get(), L"Refresh", DISPATCH_METHOD, {}), S_OK);
  EXPECT_EQ(TaskingOf(*placed.control.Get()), "a|b");
  // Only the two changes are announced; reading Tasking and calling Refresh leave no entry.
  EXPECT_EQ(placed.notifications->changed, (std::vector<DISPID>{9, 6}));
}

TEST(Properties, TheClassInfoNamesTheEventInterface) {
  PlacedControl placed;
  auto info = Face<IProvideClassInfo2>(placed.control.Get(), IID_IProvideClassInfo2);
  GUID events{};
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
  EXPECT_TRUE(IsEqualGUID(events, DIID___Ferrymark));
  ComRef<ITypeInfo> classInfo;
  ASSERT_EQ(info->GetClassInfo(classInfo.Receive()), S_OK);
  TYPEATTR* attributes = nullptr;
  classInfo->GetTypeAttr(&attributes);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, CLSID_Ferrymark));
  // The attributes belong to the type info and must be handed back to it, not freed by the caller.
  classInfo->ReleaseTypeAttr(attributes);
}

TEST(Properties, TheConnectionPointsAndTheirSinksCanBeListed) {
  PlacedControl placed;
  auto container =
      Face<IConnectionPointContainer>(placed.control.Get(), IID_IConnectionPointContainer);
  ComRef<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Receive()), S_OK);
  IConnectionPoint* listed[3] = {};
  ULONG fetched = 0;
  // Three are asked for where two exist: S_FALSE with a count of 2 shows that the list ends there.
  EXPECT_EQ(points->Next(3, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  IID first{};
  IID second{};
  listed[0]->GetConnectionInterface(&first);
  listed[1]->GetConnectionInterface(&second);
  EXPECT_TRUE(IsEqualIID(first, DIID___Ferrymark));
  EXPECT_TRUE(IsEqualIID(second, IID_IPropertyNotifySink));

  ComRef<IEnumConnections> connections;
  ASSERT_EQ(listed[0]->EnumConnections(connections.Receive()), S_OK);
  CONNECTDATA connection{};
  // The count may be null only because a single connection is asked for. The pUnk received carries
  // a reference, released below.
  ASSERT_EQ(connections->Next(1, &connection, nullptr), S_OK);
  EXPECT_TRUE(SameObject(connection.pUnk, placed.events));
  connection.pUnk->Release();
  EXPECT_EQ(connections->Next(1, &connection, nullptr), S_FALSE);
  // Next added a reference to each connection point it listed, so both are released here.
  listed[0]->Release();
  listed[1]->Release();
}

}  // namespace
}  // namespace ferrymark::activex_testing
