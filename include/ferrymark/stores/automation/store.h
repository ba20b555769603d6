#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"
#include "ferrymark/stores/store.h"

// The groupware client itself, driven by automation: "Outlook.Application" reached through its
// dispatch interfaces, members called by name. Windows only.
namespace ferrymark::stores::automation {

// Where the application object runs. The client is a program of its own, so a store reaches it
// as a local server (and attaches to the one running); a test can ask for a server that loads
// into its own process.
enum class ServerKind { LocalServer, InProcess };

// How the client is reached.
struct ClientOptions {
  // NOLINTNEXTLINE(google-explicit-constructor): a server kind alone is the usual choice.
  ClientOptions(ServerKind server = ServerKind::LocalServer,
                std::chrono::milliseconds busyPatience = std::chrono::seconds(60))
      : server(server), busyPatience(busyPatience) {}
  ServerKind server;
  // How long a call that the busy client keeps refusing is tried again before it fails.
  std::chrono::milliseconds busyPatience;
};

// The application object, in a COM apartment (single-threaded) that lasts while any object of it
// is held: as a local server, the running client when there is one, else a new one. Date texts
// of the pass cross as dates read by `locale`, which must outlive every object of the client.
// Fails with a description when "Outlook.Application" is not registered or cannot be started or
// reached. `writes`, when given, counts the saves made through it.
std::shared_ptr<outlook::Application> ConnectApplication(
    const ClientOptions& client, const Locale& locale,
    std::shared_ptr<WriteCounts> writes = nullptr);

// The client as a front end's store. A pass works on the client directly; listing it, and a pass
// that may write nothing, work on a copy of its two folders taken when the store opens. The COM
// apartment is entered with the first object of the client and left when the last is released.
class AutomationStore final : public ItemStore {
 public:
  struct Options {
    ServerKind server = ServerKind::LocalServer;
    bool readOnly = false;
    std::chrono::milliseconds busyPatience = std::chrono::seconds(60);
  };

  AutomationStore(Options options, const Clock& clock, const Locale& locale);
  ~AutomationStore() override;

  void RegisterApplication(ObjectFactory& factory) override;
  void Open() override;
  memory::Store& Items() override { return copy_; }
  const WriteCounts& Writes() const override { return *writes_; }
  const std::string& OpenFailure() const override { return *openFailure_; }
  std::string Location() const override;
  std::vector<std::string> Notices() const override { return {}; }

 private:
  struct CopyCounter;
  ClientOptions Client() const { return {options_.server, options_.busyPatience}; }

  Options options_;
  const Locale& locale_;
  memory::Store copy_;
  std::shared_ptr<WriteCounts> writes_;
  std::unique_ptr<CopyCounter> copyCounter_;
  std::shared_ptr<std::string> openFailure_ = std::make_shared<std::string>();
  bool opened_ = false;
};

}  // namespace ferrymark::stores::automation
