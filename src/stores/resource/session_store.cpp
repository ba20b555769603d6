#include "stores/resource/session_store.h"

#include <memory>
#include <string_view>

#include "ferrymark/platform/error.h"

// The session objects over the engine's own: they open the store at Logon and close it at
// Logoff, or when the session is dropped without one (a declined prompt ends a pass so).
namespace ferrymark::stores::resource {
namespace {

class SessionHold {
 public:
  explicit SessionHold(std::weak_ptr<SessionStore> store) : store_(std::move(store)) {}
  ~SessionHold() {
    if (const auto store = store_.lock()) store->CloseSession();
  }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

  std::shared_ptr<SessionStore> Store() const {
    if (auto store = store_.lock()) return store;
    throw Error("The store behind this Outlook session has been closed");
  }

 private:
  std::weak_ptr<SessionStore> store_;
};

class SessionNamespace final : public outlook::Namespace {
 public:
  SessionNamespace(std::shared_ptr<outlook::Namespace> inner, std::shared_ptr<SessionHold> hold)
      : inner_(std::move(inner)), hold_(std::move(hold)) {}

  void Logon() override {
    const auto store = hold_->Store();
    try {
      store->OpenSession();
    } catch (const std::exception& failure) {
      // The control reports only that the session could not start; the cause stays here for
      // the front end to show.
      store->NoteOpenFailure(failure.what());
      throw;
    }
    store->NoteOpenFailure("");
    try {
      inner_->Logon();
    } catch (...) {
      store->CloseSession();
      throw;
    }
  }
  void CommitSaves() override {
    inner_->CommitSaves();
    // The pass is done: what it listed is agreed with, as well as what it wrote.
    hold_->Store()->CommitWrites(true);
  }
  void Logoff() override {
    const auto store = hold_->Store();
    inner_->Logoff();
    // What the pass did not commit reaches its files here; a failure is told to whoever logs off.
    try {
      store->CommitWrites(false);
    } catch (...) {
      store->CloseSession();
      throw;
    }
    store->CloseSession();
  }
  std::shared_ptr<outlook::Folder> GetDefaultFolder(int folderType) override {
    return inner_->GetDefaultFolder(folderType);
  }

 private:
  std::shared_ptr<outlook::Namespace> inner_;
  std::shared_ptr<SessionHold> hold_;
};

class SessionApplicationObject final : public outlook::Application {
 public:
  SessionApplicationObject(std::shared_ptr<outlook::Application> inner,
                           std::shared_ptr<SessionHold> hold)
      : inner_(std::move(inner)), hold_(std::move(hold)) {}

  std::shared_ptr<outlook::Namespace> GetNamespace(std::string_view type) override {
    return Wrapped(inner_->GetNamespace(type));
  }
  std::shared_ptr<outlook::Namespace> Session() override { return Wrapped(inner_->Session()); }
  std::shared_ptr<outlook::OutlookItem> CreateItem(int itemType) override {
    return inner_->CreateItem(itemType);
  }

 private:
  // The engine has one namespace; so has the session.
  std::shared_ptr<outlook::Namespace> Wrapped(std::shared_ptr<outlook::Namespace> inner) {
    if (!inner) return nullptr;
    if (!namespace_) namespace_ = std::make_shared<SessionNamespace>(std::move(inner), hold_);
    return namespace_;
  }

  std::shared_ptr<outlook::Application> inner_;
  std::shared_ptr<SessionHold> hold_;
  std::shared_ptr<SessionNamespace> namespace_;
};

class ClosedStore final : public memory::EngineObserver {
 public:
  void ItemSaving(const memory::ItemEntry& entry, const memory::ItemData&) override {
    throw Error("Cannot save " + memory::Describe(entry.data) + ": its store has been closed");
  }
  void ItemDeleting(const memory::ItemEntry& entry) override {
    throw Error("Cannot delete " + memory::Describe(entry.data) + ": its store has been closed");
  }
  // Nothing to write, so nothing the closed store refuses.
  void ItemUnchanged(const memory::ItemEntry&) override {}
};

}  // namespace

memory::EngineObserver& ClosedStoreObserver() {
  static ClosedStore closed;
  return closed;
}

std::shared_ptr<outlook::Application> SessionApplication(
    const std::shared_ptr<SessionStore>& store) {
  if (auto live = store->liveApplication.lock()) return live;
  auto application = std::make_shared<SessionApplicationObject>(
      store->Items().Application(), std::make_shared<SessionHold>(store));
  store->liveApplication = application;
  return application;
}

}  // namespace ferrymark::stores::resource
