// The control as a COM object: _Ferrymark through its type library, the events through a
// connection point, persistence in the host's property bag or stream, in-place activation in the
// host's window. Every face forwards to the one control object; none keeps state of its own that
// the control already keeps.

#include "activex/control_object.h"

#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <memory>
#include <optional>

#include "activex/com_result.h"
#include "activex/com_values.h"
#include "activex/connection_point.h"
#include "activex/enumerator.h"
#include "activex/host_container.h"
#include "activex/module.h"
#include "activex/persistence.h"
#include "activex/registration.h"
#include "activex/task_arguments.h"
#include "activex/window_view.h"
#include "com/errors.h"
#include "ferrymark/control/ferrymark.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/object_factory.h"
#include "ferrymark/stores/automation/store.h"
#include "ferrymark_h.h"

namespace ferrymark::activex {
namespace {

// The control's size before a container sets one: its three elements, in HIMETRIC.
SIZEL NaturalExtent() {
  const Placement& bar = control::kSyncProgressPlacement;
  constexpr int kHimetricPerInch = 2540;
  constexpr int kTwipsPerInch = 1440;
  return {MulDiv(bar.left + bar.width, kHimetricPerInch, kTwipsPerInch),
          MulDiv(bar.top + bar.height, kHimetricPerInch, kTwipsPerInch)};
}

// The objects a host's control relies on: the running client by automation, and the helper
// classes.
// Date texts cross to the client as dates read by `locale`, which outlives the factory.
ObjectFactory MakeFactory(const Locale& locale) {
  ObjectFactory factory;
  outlook::RegisterHelperClasses(factory);
  factory.Register(std::string(outlook::kApplicationClass), [&locale] {
    return stores::automation::ConnectApplication(stores::automation::ServerKind::LocalServer,
                                                  locale);
  });
  return factory;
}

// The stream of a document's storage that holds the control's properties.
constexpr const wchar_t* kStorageStream = L"Contents";

class ControlObject final : public _Ferrymark,
                            public ISupportErrorInfo,
                            public IProvideClassInfo2,
                            public IConnectionPointContainer,
                            public IPersistPropertyBag,
                            public IPersistStreamInit,
                            public IPersistStream,
                            public IPersistStorage,
                            public IOleObject,
                            public IOleInPlaceObject,
                            public IOleInPlaceActiveObject,
                            public IViewObject2,
                            public IOleControl {
 public:
  ControlObject()
      : events_(*this, DIID___Ferrymark, IID_IDispatch),
        notifications_(*this, IID_IPropertyNotifySink, IID_NULL),
        container_(events_, notifications_),
        locale_(Locale::FromEnvironment()),
        factory_(MakeFactory(locale_)),
        view_([this] { ClickButton(); }),
        boxes_(view_),
        extent_(NaturalExtent()) {
    LoadTypeInformation();
    control_.emplace(
        control::Ferrymark::Services{container_, factory_, boxes_, locale_, clock_, &view_});
    loadFailureUntold_ = loadFailureUnshown_ = control_->OutlookLoadFailed();
    events_.OnConnect([this] { TellLoadFailure(); });
    ObjectCreated();
  }
  ~ControlObject() {
    view_.Destroy();
    control_.reset();
    ObjectDestroyed();
  }
  ControlObject(const ControlObject&) = delete;
  ControlObject& operator=(const ControlObject&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    *object = InterfaceFor(id);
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

  // IDispatch, through the type library.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    *info = dispatchInfo_.Get();
    (*info)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    return DispGetIDsOfNames(dispatchInfo_.Get(), names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override {
    if (id == FERRYMARK_DISPID_UPDATETASK && (flags & DISPATCH_METHOD) && parameters) {
      if (result) VariantInit(result);
      return InvokeUpdateTask(*this, *parameters, exception, argumentError);
    }
    return interfaceInfo_->Invoke(static_cast<_Ferrymark*>(this), id, flags, parameters, result,
                                  exception, argumentError);
  }

  // _Ferrymark
  HRESULT STDMETHODCALLTYPE UpdateTask(IDispatch** Appt, IDispatch** Tsk, SAFEARRAY** TaskPieces,
                                       LONG It, ::sTask* Entry) override {
    return Guarded(IID__Ferrymark, [&] {
      CallUpdateTask(*control_, locale_, Appt, Tsk, TaskPieces, It, Entry);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_BackColor(LONG* value) override {
    return Get(value, [&] { return control_->BackColor(); });
  }
  HRESULT STDMETHODCALLTYPE put_BackColor(LONG value) override {
    return Put([&] { control_->SetBackColor(value); });
  }
  HRESULT STDMETHODCALLTYPE get_ForeColor(LONG* value) override {
    return Get(value, [&] { return control_->ForeColor(); });
  }
  HRESULT STDMETHODCALLTYPE put_ForeColor(LONG value) override {
    return Put([&] { control_->SetForeColor(value); });
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* value) override {
    return Get(value, [&] { return control_->Enabled() ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL value) override {
    return Put([&] { control_->SetEnabled(value != VARIANT_FALSE); });
  }
  HRESULT STDMETHODCALLTYPE get_Font(IFontDisp** value) override {
    return Get(value, [&]() -> IFontDisp* {
      const auto font = std::dynamic_pointer_cast<ComFont>(control_->GetFont());
      if (!font || !font->Get()) return nullptr;
      font->Get()->AddRef();
      return font->Get();
    });
  }
  HRESULT STDMETHODCALLTYPE putref_Font(IFontDisp* value) override {
    return Put([&] {
      auto font = FontOver(value);
      if (!font) throw Error(ErrorKind::ObjectRequired);
      control_->SetFont(std::move(font));
    });
  }
  HRESULT STDMETHODCALLTYPE get_BackStyle(SHORT* value) override {
    return Get(value, [&] { return control_->BackStyle(); });
  }
  HRESULT STDMETHODCALLTYPE put_BackStyle(SHORT value) override {
    return Put([&] { control_->SetBackStyle(value); });
  }
  HRESULT STDMETHODCALLTYPE get_BorderStyle(SHORT* value) override {
    return Get(value, [&] { return control_->BorderStyle(); });
  }
  HRESULT STDMETHODCALLTYPE put_BorderStyle(SHORT value) override {
    return Put([&] { control_->SetBorderStyle(value); });
  }
  HRESULT STDMETHODCALLTYPE Refresh() override {
    return Put([&] { control_->Refresh(); });
  }
  HRESULT STDMETHODCALLTYPE SetTasking(BSTR inTasks) override {
    return Put([&] { control_->SetTasking(Narrow(inTasks)); });
  }
  HRESULT STDMETHODCALLTYPE get_Tasking(BSTR* value) override {
    return Get(value, [&] { return NewBstr(control_->Tasking()); });
  }
  HRESULT STDMETHODCALLTYPE put_Tasking(BSTR value) override { return SetTasking(value); }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID id) override {
    return IsEqualIID(id, IID__Ferrymark) ? S_OK : S_FALSE;
  }

  // IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = classInfo_.Get();
    (*info)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = DIID___Ferrymark;
    return S_OK;
  }

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (!points) return E_POINTER;
    *points = new ConnectionPointEnumerator({&events_, &notifications_});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID id, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    for (ConnectionPoint* candidate : {&events_, &notifications_}) {
      if (IsEqualIID(id, candidate->Interface())) {
        *point = candidate;
        candidate->AddRef();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }

  // IPersist, for both persistence faces.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = CLSID_Ferrymark;
    return S_OK;
  }

  // IPersistPropertyBag, IPersistStreamInit and IPersistStream (the same methods answer both
  // stream faces): a new control gets the defaults, a stored one its stored properties.
  HRESULT STDMETHODCALLTYPE InitNew() override {
    return Persisting([&] { control_->UserControl_InitProperties(); });
  }
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override {
    if (!bag) return E_POINTER;
    return Persisting([&] {
      HostPropertyBag properties(*bag, log);
      control_->UserControl_ReadProperties(properties);
    });
  }
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL) override {
    if (!bag) return E_POINTER;
    return Saving(clearDirty, [&] {
      HostPropertyBag properties(*bag, nullptr);
      control_->UserControl_WriteProperties(properties);
    });
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return container_.Dirty() ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    return Persisting([&] {
      control::MemoryPropertyBag properties = LoadFromStream(*stream);
      control_->UserControl_ReadProperties(properties);
    });
  }
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    return Saving(clearDirty, [&] {
      control::MemoryPropertyBag properties;
      control_->UserControl_WriteProperties(properties);
      SaveToStream(properties, *stream);
    });
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
    if (size) size->QuadPart = 0;
    return E_NOTIMPL;
  }

  // IPersistStorage, for containers that keep their controls in a document: the same record as
  // a stream's, in one stream of the storage. Nothing of the storage is held between calls.
  HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override {
    if (!storage) return E_POINTER;
    return InitNew();
  }
  HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override {
    if (!storage) return E_POINTER;
    ComRef<IStream> stream;
    const HRESULT result = storage->OpenStream(
        kStorageStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Receive());
    if (FAILED(result)) {
      return ReportFailure(IID_IPersistStorage,
                           "The document holds no saved properties of the control (" +
                               com::HresultText(result) + ")");
    }
    return Load(stream.Get());
  }
  HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL) override {
    if (!storage) return E_POINTER;
    ComRef<IStream> stream;
    const HRESULT result = storage->CreateStream(
        kStorageStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Receive());
    if (FAILED(result)) {
      return ReportFailure(IID_IPersistStorage,
                           "The document has no room for the control's properties (" +
                               com::HresultText(result) + ")");
    }
    return Save(stream.Get(), TRUE);
  }
  HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    container_.SetSite(ComRef<IOleClientSite>::Share(site));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
    if (!site) return E_POINTER;
    *site = container_.Site().Get();
    if (*site) (*site)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD) override {
    InPlaceDeactivate();
    if (adviseHolder_) adviseHolder_->SendOnClose();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** data) override {
    if (data) *data = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND,
                                   LPCRECT position) override {
    switch (verb) {
      case OLEIVERB_PRIMARY:
      case OLEIVERB_SHOW:
      case OLEIVERB_INPLACEACTIVATE:
      case OLEIVERB_UIACTIVATE:
        return Guarded(IID_IOleObject, [&] {
          return ActivateInPlace(site ? site : container_.Site().Get(), position,
                                 verb == OLEIVERB_UIACTIVATE);
        });
      case OLEIVERB_HIDE:
        if (view_.Surface()) ShowWindow(view_.Surface(), SW_HIDE);
        return S_OK;
      default:
        return OLEOBJ_S_INVALIDVERB;
    }
  }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override {
    return OleRegEnumVerbs(CLSID_Ferrymark, verbs);
  }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* id) override { return GetClassID(id); }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) override {
    return OleRegGetUserType(CLSID_Ferrymark, form, type);
  }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    extent_ = *size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    *size = extent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* cookie) override {
    if (!adviseHolder_) {
      const HRESULT result = CreateOleAdviseHolder(adviseHolder_.Receive());
      if (FAILED(result)) return result;
    }
    return adviseHolder_->Advise(sink, cookie);
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    return adviseHolder_ ? adviseHolder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
  }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advises) override {
    if (!advises) return E_POINTER;
    *advises = nullptr;
    return adviseHolder_ ? adviseHolder_->EnumAdvise(advises) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
    if (!status) return E_POINTER;
    *status = kMiscStatus;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow, for both in-place faces.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = view_.Surface();
    return *window ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceObject
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override {
    if (!inPlaceSite_) return S_OK;
    UIDeactivate();
    view_.Destroy();
    const ComRef<IOleInPlaceSite> site = std::move(inPlaceSite_);
    site->OnInPlaceDeactivate();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UIDeactivate() override {
    if (!uiActive_) return S_OK;
    uiActive_ = false;
    if (inPlaceSite_) inPlaceSite_->OnUIDeactivate(FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT) override {
    if (!position) return E_POINTER;
    view_.Move(*position);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }

  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

  // IViewObject2: a container that draws the control itself (a design view, a print) gets its
  // white surface with the button's picture.
  HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC target,
                                 LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                                 ULONG_PTR) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!target || !bounds) return E_INVALIDARG;
    DrawSurface(target, *bounds);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                        LOGPALETTE** colors) override {
    if (colors) *colors = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override {
    viewSink_ = ComRef<IAdviseSink>::Share(sink);
    viewAspects_ = aspects;
    viewFlags_ = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override {
    if (aspects) *aspects = viewAspects_;
    if (flags) *flags = viewFlags_;
    if (sink) {
      *sink = viewSink_.Get();
      if (*sink) (*sink)->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override {
    return GetExtent(aspect, size);
  }

  // IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override {
    if (!info) return E_POINTER;
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnMnemonic(LPMSG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override {
    container_.FreezeEvents(freeze != FALSE);
    return S_OK;
  }

 private:
  void* InterfaceFor(REFIID id) {
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch) ||
        IsEqualIID(id, IID__Ferrymark)) {
      return static_cast<_Ferrymark*>(this);
    }
    if (IsEqualIID(id, IID_ISupportErrorInfo)) return static_cast<ISupportErrorInfo*>(this);
    if (IsEqualIID(id, IID_IProvideClassInfo) || IsEqualIID(id, IID_IProvideClassInfo2)) {
      return static_cast<IProvideClassInfo2*>(this);
    }
    if (IsEqualIID(id, IID_IConnectionPointContainer)) {
      return static_cast<IConnectionPointContainer*>(this);
    }
    if (IsEqualIID(id, IID_IPersist) || IsEqualIID(id, IID_IPersistPropertyBag)) {
      return static_cast<IPersistPropertyBag*>(this);
    }
    if (IsEqualIID(id, IID_IPersistStreamInit)) return static_cast<IPersistStreamInit*>(this);
    if (IsEqualIID(id, IID_IPersistStream)) return static_cast<IPersistStream*>(this);
    if (IsEqualIID(id, IID_IPersistStorage)) return static_cast<IPersistStorage*>(this);
    if (IsEqualIID(id, IID_IOleObject)) return static_cast<IOleObject*>(this);
    if (IsEqualIID(id, IID_IOleWindow) || IsEqualIID(id, IID_IOleInPlaceObject)) {
      return static_cast<IOleInPlaceObject*>(this);
    }
    if (IsEqualIID(id, IID_IOleInPlaceActiveObject)) {
      return static_cast<IOleInPlaceActiveObject*>(this);
    }
    if (IsEqualIID(id, IID_IViewObject) || IsEqualIID(id, IID_IViewObject2)) {
      return static_cast<IViewObject2*>(this);
    }
    if (IsEqualIID(id, IID_IOleControl)) return static_cast<IOleControl*>(this);
    return nullptr;
  }

  void LoadTypeInformation() {
    ComRef<ITypeLib> library;
    HRESULT result = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, library.Receive());
    if (FAILED(result)) {
      com::ThrowFailedCall("Loading the control's type library", result);
    }
    result = library->GetTypeInfoOfGuid(CLSID_Ferrymark, classInfo_.Receive());
    if (SUCCEEDED(result)) {
      result = library->GetTypeInfoOfGuid(IID__Ferrymark, dispatchInfo_.Receive());
    }
    // The dual interface's vtable half, which Invoke calls through.
    HREFTYPE vtableHalf = 0;
    if (SUCCEEDED(result)) result = dispatchInfo_->GetRefTypeOfImplType(-1, &vtableHalf);
    if (SUCCEEDED(result))
      result = dispatchInfo_->GetRefTypeInfo(vtableHalf, interfaceInfo_.Receive());
    if (FAILED(result)) {
      com::ThrowFailedCall("The control's type library lacks its own types", result);
    }
  }

  template <typename T, typename Read>
  HRESULT Get(T* value, Read read) {
    if (!value) return E_POINTER;
    return Guarded(IID__Ferrymark, [&] {
      *value = read();
      return S_OK;
    });
  }
  template <typename Write>
  HRESULT Put(Write write) {
    return Guarded(IID__Ferrymark, [&] {
      write();
      return S_OK;
    });
  }
  template <typename Work>
  HRESULT Persisting(Work work) {
    return Guarded(IID_IPersistPropertyBag, [&] {
      work();
      container_.SetDirty(false);
      return S_OK;
    });
  }
  template <typename Work>
  HRESULT Saving(BOOL clearDirty, Work work) {
    return Guarded(IID_IPersistPropertyBag, [&] {
      work();
      if (clearDirty) container_.SetDirty(false);
      return S_OK;
    });
  }

  HRESULT ActivateInPlace(IOleClientSite* site, LPCRECT position, bool uiActivate) {
    if (!site) return E_INVALIDARG;
    if (!inPlaceSite_) {
      ComRef<IOleInPlaceSite> inPlace;
      HRESULT result =
          site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(inPlace.Receive()));
      if (FAILED(result)) return result;
      if (inPlace->CanInPlaceActivate() != S_OK) return E_FAIL;
      result = inPlace->OnInPlaceActivate();
      if (FAILED(result)) return result;
      HWND parent = nullptr;
      result = inPlace->GetWindow(&parent);
      if (FAILED(result)) {
        inPlace->OnInPlaceDeactivate();
        return result;
      }
      RECT place = PlaceFrom(*inPlace.Get(), position);
      inPlaceSite_ = std::move(inPlace);
      view_.Create(parent, place);
      if (!view_.Surface()) {
        InPlaceDeactivate();
        throw Error("The control's window could not be made in the host's window");
      }
    }
    if (uiActivate && !uiActive_) {
      uiActive_ = true;
      inPlaceSite_->OnUIActivate();
    }
    ShowWindow(view_.Surface(), SW_SHOW);
    site->ShowObject();
    ShowLoadFailure();
    return S_OK;
  }

  // The load step runs inside the class factory, before any container can connect to the
  // events, so its GotError reached no one. It is told again, once, as soon as the container can
  // hear it: GotError to the first sink that connects, the box as soon as the host has a window
  // to own it (at that connection, or when the control is placed in the host's window). A client
  // site alone is no such moment for the event: containers set it before they connect their
  // sinks, and ATL's places the control before its host can connect at all.
  void TellLoadFailure() noexcept {
    if (loadFailureUntold_) {
      loadFailureUntold_ = false;
      try {
        std::string text = control::kLoadFailedMessage;
        container_.Events().GotError(text);
      } catch (const std::exception& failure) {
        handlerFailure_ = failure.what();
      }
    }
    ShowLoadFailure();
  }
  void ShowLoadFailure() noexcept {
    if (!loadFailureUnshown_) return;
    HWND owner = HostWindow();
    if (!owner) return;
    loadFailureUnshown_ = false;
    std::wstring text = Wide(control::kLoadFailedMessage);
    if (!handlerFailure_.empty()) text += L"\r\n\r\n" + Wide(handlerFailure_);
    MessageBoxW(owner, text.c_str(), kBoxTitle, MB_OK | MB_ICONERROR);
  }

  // The host's window: the one the control lives in, else the one its client site names.
  HWND HostWindow() const {
    if (view_.Owner()) return view_.Owner();
    ComRef<IOleWindow> window;
    HWND handle = nullptr;
    const auto& site = container_.Site();
    if (site &&
        SUCCEEDED(
            site->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(window.Receive()))) &&
        SUCCEEDED(window->GetWindow(&handle))) {
      return handle;
    }
    return nullptr;
  }

  // Where the host puts the control: the rectangle it gave, else the one its window context
  // names, else the control's natural size at the origin.
  static RECT PlaceFrom(IOleInPlaceSite& site, LPCRECT given) {
    if (given) return *given;
    ComRef<IOleInPlaceFrame> frame;
    ComRef<IOleInPlaceUIWindow> document;
    RECT position{};
    RECT clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    if (SUCCEEDED(site.GetWindowContext(frame.Receive(), document.Receive(), &position, &clip,
                                        &frameInfo)) &&
        position.right > position.left) {
      return position;
    }
    const SIZE natural = WindowView::NaturalSize();
    return {0, 0, natural.cx, natural.cy};
  }

  void DrawSurface(HDC target, const RECTL& bounds) {
    RECT area{bounds.left, bounds.top, bounds.right, bounds.bottom};
    HBRUSH white = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
    FillRect(target, &area, white);
    DeleteObject(white);
    const Placement& button = control::kCmdSyncPlacement;
    RECT face{area.left, area.top,
              area.left + MulDiv(area.right - area.left, button.width,
                                 control::kSyncProgressPlacement.width),
              area.top + MulDiv(area.bottom - area.top, button.height,
                                control::kSyncProgressPlacement.top +
                                    control::kSyncProgressPlacement.height)};
    DrawFrameControl(target, &face, DFC_BUTTON, DFCS_BUTTONPUSH);
  }

  // The button's click: the pass traps its own failures; one that escapes even so (the error
  // report itself failing) is shown to the user rather than crossing the window procedure.
  void ClickButton() noexcept {
    // A host may let go of the control in a handler of the pass's events: it lives to the end
    // of the pass.
    AddRef();
    RunPass();
    Release();
  }
  void RunPass() noexcept {
    try {
      control_->cmdSync_Click();
    } catch (const std::exception& failure) {
      MessageBoxW(view_.Owner(), Wide(failure.what()).c_str(), kBoxTitle, MB_OK | MB_ICONERROR);
    } catch (...) {
      MessageBoxW(view_.Owner(), L"The sync pass failed unexpectedly", kBoxTitle,
                  MB_OK | MB_ICONERROR);
    }
  }

  std::atomic<ULONG> references_{1};
  ComRef<ITypeInfo> classInfo_;
  ComRef<ITypeInfo> dispatchInfo_;
  ComRef<ITypeInfo> interfaceInfo_;
  ConnectionPoint events_;
  ConnectionPoint notifications_;
  HostContainer container_;
  Locale locale_;
  ObjectFactory factory_;
  SystemClock clock_;
  WindowView view_;
  WindowBoxes boxes_;
  std::optional<control::Ferrymark> control_;
  bool loadFailureUntold_ = false;
  bool loadFailureUnshown_ = false;
  // What the host's GotError handler failed with, shown in the box since no caller hears it.
  std::string handlerFailure_;

  SIZEL extent_;
  ComRef<IOleAdviseHolder> adviseHolder_;
  ComRef<IOleInPlaceSite> inPlaceSite_;
  bool uiActive_ = false;
  ComRef<IAdviseSink> viewSink_;
  DWORD viewAspects_ = 0;
  DWORD viewFlags_ = 0;
};

}  // namespace

HRESULT CreateControlObject(REFIID id, void** object) {
  auto* control = new ControlObject();
  const HRESULT result = control->QueryInterface(id, object);
  control->Release();
  return result;
}

}  // namespace ferrymark::activex
