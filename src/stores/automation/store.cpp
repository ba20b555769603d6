#include "ferrymark/stores/automation/store.h"

#include <objbase.h>

#include "ferrymark/outlook/objects.h"
#include "stores/automation/client_copy.h"
#include "stores/automation/com_error.h"
#include "stores/automation/objects.h"
#include "stores/memory/engine.h"

namespace ferrymark::stores::automation {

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

std::shared_ptr<outlook::Application> ConnectApplication(ServerKind server,
                                                         std::shared_ptr<WriteCounts> writes) {
  auto connection = std::make_shared<Connection>();
  CLSID classId{};
  HRESULT result = CLSIDFromProgID(L"Outlook.Application", &classId);
  if (FAILED(result)) {
    throw Error("Outlook.Application is not registered on this machine: " + HresultText(result));
  }
  const DWORD context =
      server == ServerKind::LocalServer ? CLSCTX_LOCAL_SERVER : CLSCTX_INPROC_SERVER;
  ComRef<IDispatch> application;
  result = CoCreateInstance(classId, nullptr, context, IID_IDispatch,
                            reinterpret_cast<void**>(application.Receive()));
  if (FAILED(result)) throw Error("Outlook.Application did not start: " + HresultText(result));
  if (!writes) writes = std::make_shared<WriteCounts>();
  return ApplicationOver(std::move(connection), std::move(application), std::move(writes));
}

AutomationStore::AutomationStore(Options options, const Clock& clock, const Locale& locale)
    : options_(options),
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
  factory.Register(
      std::string(outlook::kApplicationClass),
      [server = options_.server, writes = writes_] { return ConnectApplication(server, writes); });
}

void AutomationStore::Open() {
  if (opened_) return;
  try {
    auto application = ConnectApplication(options_.server);
    CopyClientInto(*application, copy_);
    opened_ = true;
  } catch (const Error& error) {
    openFailure_ = error.Description();
    throw;
  }
}

std::string AutomationStore::Location() const {
  return "Outlook.Application, the running client";
}

}  // namespace ferrymark::stores::automation
