#pragma once

#include <ocidl.h>
#include <oleidl.h>
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "com/com_ref.h"
#include "com/variant.h"
#include "ferrymark_h.h"

// A COM host of our own for the control, as a form designer or a task manager's window is one:
// its property bag, its event and notification sinks, its client site with a window. Everything
// runs on the test's single-threaded apartment.
namespace ferrymark::activex_testing {

using com::ComRef;
using com::ComVariant;

std::wstring Wide(const std::string& text);
std::string Narrow(BSTR text);
// The control's Tasking as a host reads it, in UTF-8.
std::string TaskingOf(_Ferrymark& control);
ComVariant Text(const std::string& text);
ComVariant Short(SHORT value);

// The reference counting every object of the host shares; Interfaces are what QueryInterface
// answers besides IUnknown.
template <typename Primary, typename... Others>
class HostObject : public Primary, public Others... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(id, IID_IUnknown)) *object = static_cast<Primary*>(this);
    if (!*object) *object = Answer(id);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~HostObject() = default;
  virtual void* Answer(REFIID id) = 0;

 private:
  ULONG references_ = 1;
};

// A dispatch interface without type information, as a host's own sinks are.
class PlainDispatch : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
};

// The container's property bag: keys in the order written, each read recorded.
class MemoryBag final : public HostObject<IPropertyBag> {
 public:
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

  void Put(const std::wstring& name, ComVariant value);
  const std::vector<std::pair<std::wstring, ComVariant>>& Keys() const { return keys_; }
  const std::vector<std::wstring>& Reads() const { return reads_; }
  const VARIANT* Find(const std::wstring& name) const;

 private:
  void* Answer(REFIID id) override;
  std::vector<std::pair<std::wstring, ComVariant>> keys_;
  std::vector<std::wstring> reads_;
};

// One event as the host received it: its id, and GotError's text.
struct ReceivedEvent {
  DISPID id;
  std::string text;
  bool operator==(const ReceivedEvent&) const = default;
};

// The host's handler of __Ferrymark: records each event; `onEvent`, when set, runs inside the
// handler (a host reading the control while the event is raised).
class EventLog final : public HostObject<PlainDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*,
                                   EXCEPINFO*, UINT*) override;

  std::vector<ReceivedEvent> events;
  std::function<void(DISPID)> onEvent;

 private:
  void* Answer(REFIID id) override;
};

// The host's IPropertyNotifySink: the ids announced.
class NotifyLog final : public HostObject<IPropertyNotifySink> {
 public:
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID id) override;
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }

  std::vector<DISPID> changed;
  HRESULT answer = S_OK;  // what OnChanged answers

 private:
  void* Answer(REFIID id) override;
};

// The client site with its window: the ambient font (a font of its own), in-place activation.
class Site final : public HostObject<IOleClientSite, IOleInPlaceSite, PlainDispatch> {
 public:
  explicit Site(HWND window);

  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame**, IOleInPlaceUIWindow**, LPRECT,
                                             LPRECT, LPOLEINPLACEFRAMEINFO) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                   EXCEPINFO*, UINT*) override;

  // The ambient font the site offers.
  ComRef<IFontDisp> font;
  bool active = false;

 private:
  void* Answer(REFIID id) override;
  HWND window_;
};

// A new standard font object.
ComRef<IFontDisp> NewFont(const wchar_t* name, double points);

// The control made from its ProgID, as a host makes it.
ComRef<_Ferrymark> CreateControl();

// A member called by name through IDispatch, as late-bound hosts call it; the EXCEPINFO's
// description lands in `description` when the call fails.
HRESULT CallByName(IDispatch& object, const wchar_t* name, WORD flags,
                   std::vector<ComVariant> arguments, VARIANT* result = nullptr,
                   std::string* description = nullptr);

// The connection point's advise, for one of the control's outgoing interfaces.
DWORD Connect(IUnknown& control, REFIID outgoing, IUnknown& sink);

// The thread's error information after a failed call: its description, or "".
std::string LastErrorDescription();

// What a worker thread of the host's, in an apartment of its own, got from the control through a
// marshalled proxy of _Ferrymark: it puts Tasking, reads it back, and puts Nothing as the font.
// (Wine's proxies carry the failure's code across apartments, not its error information.)
struct WorkerOutcome {
  HRESULT unmarshal = E_FAIL;
  HRESULT put = E_FAIL;
  HRESULT fontNothing = S_OK;
  std::string tasking;
};
// Runs that worker against `control` while this thread, the control's, serves its calls.
WorkerOutcome CallFromWorker(_Ferrymark& control);

// The text and the class of a window.
std::string WindowText(HWND window);
std::string ClassOf(HWND window);

// The message boxes the control shows, answered from a timer that runs inside each box's own
// modal loop: their texts, their owners, and the button pressed.
struct BoxAnswer {
  int button = IDOK;
  std::vector<std::string> texts;
  std::vector<HWND> owners;
};
// The answer the timer gives while set; LookForBox is that timer's procedure.
extern BoxAnswer* pendingAnswer;
void CALLBACK LookForBox(HWND, UINT, UINT_PTR, DWORD);

// The client's registration ("Outlook.Application") taken away for the life of this object, and
// put back after: a control created meanwhile fails its load.
class ClientUnregistered {
 public:
  ClientUnregistered();
  ~ClientUnregistered();
  ClientUnregistered(const ClientUnregistered&) = delete;
  ClientUnregistered& operator=(const ClientUnregistered&) = delete;

 private:
  std::wstring name_;
  std::wstring classId_;
};

// A top-level window of the host's for the control to live in.
HWND MakeHostWindow();

}  // namespace ferrymark::activex_testing
