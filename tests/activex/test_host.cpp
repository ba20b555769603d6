/*
 * Plays the host for the control's tests and supplies the helpers that drive it. The COM classes
 * here stand in for a host's property bag, event and notification sinks and client site; they
 * record what the control does and hand back what a test has set, and their Answer methods map an
 * interface id to the matching base pointer or null. The free functions create the control, call
 * it late bound, connect sinks and call it from another apartment; setup steps that fail throw
 * std::runtime_error. Message boxes are answered through the shared pendingAnswer, which
 * LookForBox checks and AnswerBox fills in.
 */
#include "test_host.h"

#include <oleauto.h>
#include <olectl.h>

#include <cwchar>
#include <stdexcept>
#include <thread>

#include "com/errors.h"

namespace ferrymark::activex_testing {

std::wstring Wide(const std::string& text) {
  return com::WideText(text);
}

// A null BSTR is a legal empty string. The length comes from the BSTR itself, so a null character
// inside the text does not cut it short. The caller still has to free the BSTR.
std::string Narrow(BSTR text) {
  return text ? com::Utf8Text(text, SysStringLen(text)) : std::string();
}

std::string TaskingOf(_Ferrymark& control) {
  BSTR text = nullptr;
  control.get_Tasking(&text);
  std::string result = Narrow(text);
  SysFreeString(text);
  return result;
}

ComVariant Text(const std::string& text) {
  return com::TextArgument(text);
}

ComVariant Short(SHORT value) {
  ComVariant result;
  result.Get().vt = VT_I2;
  result.Get().iVal = value;
  return result;
}

HRESULT MemoryBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  // Noted before the lookup, so reads_ also shows the names the control asked for in vain.
  reads_.emplace_back(name);
  const VARIANT* found = Find(name);
  if (!found) return E_INVALIDARG;
  // VariantCopy clears its destination first, so that must hold a valid variant. Whatever type the
  // caller had put there is ignored.
  VariantInit(value);
  return VariantCopy(value, const_cast<VARIANT*>(found));
}

HRESULT MemoryBag::Write(LPCOLESTR name, VARIANT* value) {
  // The copy is made aside, so a failure leaves the bag as it was.
  ComVariant copy;
  const HRESULT result = VariantCopy(copy.Receive(), value);
  if (FAILED(result)) return result;
  Put(name, std::move(copy));
  return S_OK;
}

// Replaces a value in place, which keeps each name unique and in its first position. Names are
// compared with regard to case.
void MemoryBag::Put(const std::wstring& name, ComVariant value) {
  for (auto& [key, held] : keys_) {
    if (key == name) {
      held = std::move(value);
      return;
    }
  }
  keys_.emplace_back(name, std::move(value));
}

// The pointer leads into the bag itself and holds only until the bag is next changed.
const VARIANT* MemoryBag::Find(const std::wstring& name) const {
  for (const auto& [key, held] : keys_) {
    if (key == name) return &held.Get();
  }
  return nullptr;
}

void* MemoryBag::Answer(REFIID id) {
  return IsEqualIID(id, IID_IPropertyBag) ? static_cast<IPropertyBag*>(this) : nullptr;
}

// Offers no type information, and GetIDsOfNames below refuses all names, so a caller has to know
// the dispatch ids beforehand.
HRESULT PlainDispatch::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}
HRESULT PlainDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  *info = nullptr;
  return E_NOTIMPL;
}
HRESULT PlainDispatch::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

HRESULT EventLog::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*,
                         EXCEPINFO*, UINT*) {
  ReceivedEvent event{id, {}};
  // The exact type test makes sure pbstrVal is the member of the union in use before it is
  // followed.
  if (id == 3 && parameters && parameters->cArgs == 1 &&
      parameters->rgvarg[0].vt == (VT_BSTR | VT_BYREF)) {
    BSTR* text = parameters->rgvarg[0].pbstrVal;
    // Copied before the text is overwritten below, so the log keeps what the control sent.
    event.text = Narrow(*text);
    // A handler that changes the text: the control must not see it.
    SysReAllocString(text, L"changed by the host");
  }
  events.push_back(event);
  // Called after the event is stored, so the callback already finds it in events.
  if (onEvent) onEvent(id);
  return S_OK;
}

void* EventLog::Answer(REFIID id) {
  // A dispatch interface has the same vtable as IDispatch, so one pointer serves both ids.
  if (IsEqualIID(id, IID_IDispatch) || IsEqualIID(id, DIID___Ferrymark)) {
    return static_cast<IDispatch*>(this);
  }
  return nullptr;
}

HRESULT NotifyLog::OnChanged(DISPID id) {
  changed.push_back(id);
  // The control gets whatever result the test put in answer, a refusal included.
  return answer;
}

void* NotifyLog::Answer(REFIID id) {
  return IsEqualIID(id, IID_IPropertyNotifySink) ? static_cast<IPropertyNotifySink*>(this)
                                                 : nullptr;
}

Site::Site(HWND window) : window_(window) {}

HRESULT Site::GetContainer(IOleContainer** container) {
  *container = nullptr;
  return E_NOINTERFACE;
}

// A site built with a null window reports failure, which lets a test play a host that has none to
// give.
HRESULT Site::GetWindow(HWND* window) {
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

HRESULT Site::OnInPlaceActivate() {
  active = true;
  return S_OK;
}

HRESULT Site::OnInPlaceDeactivate() {
  active = false;
  return S_OK;
}

// Gives the control a fixed place, left 10, top 10, right 210, bottom 110, with the clip the same
// so that nothing is cut off. There is no frame or document object.
HRESULT Site::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  *frame = nullptr;
  *document = nullptr;
  *position = {10, 10, 10 + 200, 10 + 100};
  *clip = *position;
  if (info) {
    info->fMDIApp = FALSE;
    info->hwndFrame = window_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT Site::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                     UINT*) {
  // The font is the one ambient property answered, and only once a test has set it; everything
  // else is reported as not found.
  if (id != DISPID_AMBIENT_FONT || !font || !result) return DISP_E_MEMBERNOTFOUND;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = font.Get();
  // The caller releases the returned variant, so it needs a reference of its own. Without this the
  // site's font would be released once too often.
  font->AddRef();
  return S_OK;
}

void* Site::Answer(REFIID id) {
  if (IsEqualIID(id, IID_IOleClientSite)) return static_cast<IOleClientSite*>(this);
  if (IsEqualIID(id, IID_IOleWindow) || IsEqualIID(id, IID_IOleInPlaceSite)) {
    // IOleInPlaceSite derives from IOleWindow, so the same pointer answers for both.
    return static_cast<IOleInPlaceSite*>(this);
  }
  if (IsEqualIID(id, IID_IDispatch)) return static_cast<IDispatch*>(this);
  return nullptr;
}

ComRef<IFontDisp> NewFont(const wchar_t* name, double points) {
  // The description wants a pointer to writable text, so the name is copied; the copy has to
  // outlive the call below.
  std::wstring fontName = name;
  FONTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.lpstrName = fontName.data();
  // The size is a currency value in ten-thousandths, rounded to nearest: 8.25 points gives
  // 82500.5, cut to 82500.
  description.cySize.int64 = static_cast<LONGLONG>(points * 10000.0 + 0.5);
  description.sWeight = FW_NORMAL;
  ComRef<IFontDisp> font;
  if (FAILED(OleCreateFontIndirect(&description, IID_IFontDisp,
                                   reinterpret_cast<void**>(font.Receive())))) {
    throw std::runtime_error("OleCreateFontIndirect failed");
  }
  return font;
}

// Goes through the ProgID as a host would, so it depends on the registration as well as on the
// class.
ComRef<_Ferrymark> CreateControl() {
  CLSID classId{};
  HRESULT result = CLSIDFromProgID(L"Ferrymark.Control", &classId);
  if (FAILED(result)) throw std::runtime_error("Ferrymark.Control is not registered");
  ComRef<_Ferrymark> control;
  result = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID__Ferrymark,
                            reinterpret_cast<void**>(control.Receive()));
  if (FAILED(result)) {
    throw std::runtime_error("CoCreateInstance of Ferrymark.Control failed: " +
                             std::to_string(static_cast<unsigned long>(result)));
  }
  return control;
}

// Calls a member late bound, as a script does: first the name is turned into an id, then the id is
// invoked. An unknown name returns that error at once. The description is written only for
// DISP_E_EXCEPTION and otherwise left alone.
HRESULT CallByName(IDispatch& object, const wchar_t* name, WORD flags,
                   std::vector<ComVariant> arguments, VARIANT* result, std::string* description) {
  DISPID id = DISPID_UNKNOWN;
  auto* nameText = const_cast<LPOLESTR>(name);
  HRESULT outcome = object.GetIDsOfNames(IID_NULL, &nameText, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(outcome)) return outcome;
  // Arguments go last to first.
  std::vector<VARIANTARG> reversed;
  // Three arguments a, b, c are passed as c, b, a. These are plain copies that own nothing;
  // arguments keeps the contents alive until the call is over.
  for (auto at = arguments.rbegin(); at != arguments.rend(); ++at) reversed.push_back(at->Get());
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // Setting a property requires the new value to be named DISPID_PROPERTYPUT. Named arguments come
  // first in the array, and the reversal has put the last argument, the value, there.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    parameters.rgdispidNamedArgs = &named;
    parameters.cNamedArgs = 1;
  }
  com::ExceptionInfo exception;
  outcome = object.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, result,
                          exception.Get(), nullptr);
  if (description && outcome == DISP_E_EXCEPTION) {
    *description = Narrow(exception.Get()->bstrDescription);
  }
  return outcome;
}

// Returns the cookie that Unadvise needs to end the connection.
DWORD Connect(IUnknown& control, REFIID outgoing, IUnknown& sink) {
  ComRef<IConnectionPointContainer> points;
  if (FAILED(control.QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(points.Receive())))) {
    throw std::runtime_error("the control has no connection points");
  }
  ComRef<IConnectionPoint> point;
  if (FAILED(points->FindConnectionPoint(outgoing, point.Receive()))) {
    throw std::runtime_error("the control has no such connection point");
  }
  DWORD cookie = 0;
  if (FAILED(point->Advise(&sink, &cookie))) throw std::runtime_error("Advise failed");
  return cookie;
}

std::string LastErrorDescription() {
  IErrorInfo* info = nullptr;
  // Fetching the error object also takes it off the thread, so a second call yields an empty text
  // unless a new error was set in between.
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  BSTR text = nullptr;
  info->GetDescription(&text);
  std::string description = Narrow(text);
  SysFreeString(text);
  info->Release();
  return description;
}

// Must run on the thread of the control's apartment, which both marshals the pointer and then
// serves the calls. The worker writes to outcome through a reference, and it is read after the
// join.
WorkerOutcome CallFromWorker(_Ferrymark& control) {
  WorkerOutcome outcome;
  IStream* marshalled = nullptr;
  outcome.unmarshal = CoMarshalInterThreadInterfaceInStream(IID__Ferrymark, &control, &marshalled);
  if (FAILED(outcome.unmarshal)) return outcome;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    // Joins the multithreaded apartment, so the worker may not use the control's pointer directly
    // and has to unmarshal a proxy.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    _Ferrymark* proxy = nullptr;
    // Uses up the stream, whatever the result, so nothing releases it afterwards. The result
    // replaces that of the marshalling.
    outcome.unmarshal = CoGetInterfaceAndReleaseStream(marshalled, IID__Ferrymark,
                                                       reinterpret_cast<void**>(&proxy));
    if (SUCCEEDED(outcome.unmarshal)) {
      BSTR text = SysAllocString(L"8|From the worker");
      outcome.put = proxy->put_Tasking(text);
      SysFreeString(text);
      text = nullptr;
      if (SUCCEEDED(proxy->get_Tasking(&text))) outcome.tasking = Narrow(text);
      SysFreeString(text);
      outcome.fontNothing = proxy->putref_Font(nullptr);
      // The proxy has to go before CoUninitialize takes down the worker's COM. The event is set
      // after both, so the other thread is still dispatching messages if the release needs it.
      proxy->Release();
    }
    CoUninitialize();
    SetEvent(done);
  });
  // The control's apartment serves the worker's calls from its message loop.
  while (MsgWaitForMultipleObjects(1, &done, FALSE, 60000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  // The worker uses local variables of this function, so it must have ended before the handle is
  // closed and the function returns.
  worker.join();
  CloseHandle(done);
  return outcome;
}

namespace {

std::string Utf8Of(const wchar_t* text) {
  return com::Utf8Text(text, wcslen(text));
}

// TRUE goes on to the next window, FALSE stops at the first visible dialog. Reads pendingAnswer
// unchecked, relying on the test in LookForBox.
BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  if (ClassOf(window) != "#32770" || !IsWindowVisible(window)) return TRUE;
  pendingAnswer->texts.push_back(WindowText(GetDlgItem(window, 0xFFFF)));
  pendingAnswer->owners.push_back(GetWindow(window, GW_OWNER));
  // Sent after the text and owner are recorded, because the click can close the box.
  SendMessageW(GetDlgItem(window, pendingAnswer->button), BM_CLICK, 0, 0);
  return FALSE;
}

}  // namespace

std::string WindowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return Utf8Of(text);
}

std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return Utf8Of(name);
}

// While this is null, boxes are left alone.
BoxAnswer* pendingAnswer = nullptr;

// Has the signature of a timer procedure. A message box dispatches timer messages from its own
// loop, so this can run while the call that opened the box is still waiting. It looks at the
// current thread's windows, so the timer must belong to the thread that shows the box.
void CALLBACK LookForBox(HWND, UINT, UINT_PTR, DWORD) {
  if (pendingAnswer) EnumThreadWindows(GetCurrentThreadId(), AnswerBox, 0);
}

namespace {

constexpr const wchar_t* kClientKey = L"Software\\Classes\\Outlook.Application";
constexpr const wchar_t* kClientClassKey = L"Software\\Classes\\Outlook.Application\\CLSID";

std::wstring MachineValue(const wchar_t* key) {
  wchar_t value[256] = {};
  DWORD size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, key, nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
  return value;
}

void SetMachineValue(const wchar_t* key, const std::wstring& value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  // The size is in bytes and includes the terminator: 5 characters take (5 + 1) * 2 = 12.
  RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
}

}  // namespace

// Both values are read in the initialisers, before the body deletes the key. The CLSID key lies
// beneath it and goes with it.
ClientUnregistered::ClientUnregistered()
    : name_(MachineValue(kClientKey)), classId_(MachineValue(kClientClassKey)) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);
}

// Writes the two saved default values back, creating the keys again on the way. The removal
// affects the whole machine, so the object should live no longer than the test that needs it.
ClientUnregistered::~ClientUnregistered() {
  SetMachineValue(kClientKey, name_);
  SetMachineValue(kClientClassKey, classId_);
}

HWND MakeHostWindow() {
  // A static initialiser runs once, however many windows are made; registering the same class name
  // a second time would fail.
  static const ATOM atom = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"FerrymarkTestHost";
    return RegisterClassW(&windowClass);
  }();
  (void)atom;
  return CreateWindowExW(0, L"FerrymarkTestHost", L"Corvanta", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                         0, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace ferrymark::activex_testing
