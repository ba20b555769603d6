#include "ferrymark/stores/automation/store.h"

#include <objbase.h>
#include <oleauto.h>

#include "com/errors.h"
#include "ferrymark/outlook/objects.h"
#include "stores/automation/client_copy.h"
#include "stores/automation/objects.h"
#include "stores/memory/engine.h"

namespace ferrymark::stores::automation {

using com::ComRef;
using com::HresultText;

// Counts the saves a preview pass makes in the copy, as the client's own would be counted.
struct AutomationStore::CopyCounter final : memory::EngineObserver {
  explicit CopyCounter(WriteCounts& writes) : writes(writes) {}
  void ItemSaving(const memory::ItemEntry& entry, const memory::ItemData& saved) override {
    writes.Count(saved.kind == memory::ItemKind::Task, !entry.Saved());
  }
  void ItemDeleting(const memory::ItemEntry&) override {}
  void ItemUnchanged(const memory::ItemEntry& entry) override {
    writes.CountUnchanged(entry.data.kind == memory::ItemKind::Task);
  }
  WriteCounts& writes;
};

namespace {

// The client the user has running, as the running object table holds it; nothing when none runs
// for this user at this level.
ComRef<IDispatch> RunningClient(const CLSID& classId) {
  ComRef<IUnknown> running;
  if (FAILED(GetActiveObject(classId, nullptr, running.Receive())) || !running) return {};
  ComRef<IDispatch> application;
  if (FAILED(running->QueryInterface(IID_IDispatch,
                                     reinterpret_cast<void**>(application.Receive())))) {
    return {};
  }
  return application;
}

std::string NotStartedDescription(HRESULT result) {
  std::string description = "Outlook.Application could not be started: " + HresultText(result);
  if (result == CO_E_SERVER_EXEC_FAILURE || result == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
      result == E_ACCESSDENIED) {
    description +=
        ". Where Outlook is running already, it runs as another user or at another level (one "
        "of the two started as administrator) and cannot be reached from here: run Ferrymark "
        "and Outlook as the same user, both as administrator or neither.";
  }
  return description;
}

ComRef<IDispatch> StartedClient(const CLSID& classId, ServerKind server) {
  const DWORD context =
      server == ServerKind::LocalServer ? CLSCTX_LOCAL_SERVER : CLSCTX_INPROC_SERVER;
  ComRef<IDispatch> application;
  const HRESULT result = CoCreateInstance(classId, nullptr, context, IID_IDispatch,
                                          reinterpret_cast<void**>(application.Receive()));
  if (FAILED(result)) throw Error(NotStartedDescription(result));
  return application;
}

// The application, as ConnectApplication gives it; `sessionFailure`, when given, keeps why the
// client could not be reached or its session not opened.
std::shared_ptr<outlook::Application> Connect(const ClientOptions& client, const Locale& locale,
                                              std::shared_ptr<WriteCounts> writes,
                                              std::shared_ptr<std::string> sessionFailure) {
  try {
    auto connection = std::make_shared<Connection>(locale, client.busyPatience);
    CLSID classId{};
    const HRESULT result = CLSIDFromProgID(L"Outlook.Application", &classId);
    if (FAILED(result)) {
      throw Error("Outlook.Application is not registered on this machine: " + HresultText(result));
    }
    // The user's own client, with the profile it opened, before a new one.
    ComRef<IDispatch> application;
    if (client.server == ServerKind::LocalServer) application = RunningClient(classId);
    if (!application) application = StartedClient(classId, client.server);
    if (!writes) writes = std::make_shared<WriteCounts>();
    return ApplicationOver(std::move(connection), std::move(application), std::move(writes),
                           sessionFailure);
  } catch (const Error& error) {
    if (sessionFailure) *sessionFailure = error.Description();
    throw;
  }
}

}  // namespace

std::shared_ptr<outlook::Application> ConnectApplication(const ClientOptions& client,
                                                         const Locale& locale,
                                                         std::shared_ptr<WriteCounts> writes) {
  return Connect(client, locale, std::move(writes), nullptr);
}

AutomationStore::AutomationStore(Options options, const Clock& clock, const Locale& locale)
    : options_(options),
      locale_(locale),
      copy_(clock, locale),
      writes_(std::make_shared<WriteCounts>()),
      copyCounter_(std::make_unique<CopyCounter>(*writes_)) {}

AutomationStore::~AutomationStore() = default;

void AutomationStore::RegisterApplication(ObjectFactory& factory) {
  if (options_.readOnly) {
    // The pass runs on the copy: the client is read once and never written.
    Open();
    copy_.GetEngine().SetObserver(copyCounter_.get());
    copy_.RegisterApplication(factory);
    return;
  }
  factory.Register(std::string(outlook::kApplicationClass),
                   // The control reports a client it could not reach, or whose session would not
                   // open, as a load failure; the front end says why.
                   [this] { return Connect(Client(), locale_, writes_, openFailure_); });
}

void AutomationStore::Open() {
  if (opened_) return;
  try {
    auto application = ConnectApplication(Client(), locale_);
    CopyClientInto(*application, copy_);
    opened_ = true;
  } catch (const Error& error) {
    *openFailure_ = error.Description();
    throw;
  }
}

std::string AutomationStore::Location() const {
  return "Outlook.Application, the running client";
}

}  // namespace ferrymark::stores::automation
