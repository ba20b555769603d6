#pragma once

#include <memory>
#include <string>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/stores/memory/store.h"
#include "stores/memory/engine.h"

// A store that keeps the engine's items elsewhere (a folder, a server), as the session objects
// see it: Logon opens it, Logoff puts the session's writes in place and closes it.
namespace ferrymark::stores::resource {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // A session's start: loads (or loads again) the items; throws ferrymark::Error with the cause.
  virtual void OpenSession() = 0;
  // Puts the session's writes in place, and the sync status with them; `passDone` once the pass
  // has gone through every task. A failure is told to whoever logs off.
  virtual void CommitWrites(bool passDone) = 0;
  // Ends the session, after committing what is pending as far as it goes.
  virtual void CloseSession() = 0;
  virtual memory::Store& Items() = 0;

  // Why the last Logon could not open the store; empty when it could.
  const std::string& OpenFailure() const { return openFailure_; }
  void NoteOpenFailure(std::string description) { openFailure_ = std::move(description); }

  // The application of the session that is under way, so the factory hands out one at a time.
  std::weak_ptr<outlook::Application> liveApplication;

 private:
  std::string openFailure_;
};

// Where a store's engine reports saves and deletes once the store is gone: the engine may outlive
// it in the item objects that someone still holds, and each of them fails saying so.
memory::EngineObserver& ClosedStoreObserver();

// The application over the store for a session: its Logon opens the store, and Logoff or the
// release of the session's application and namespace objects closes it.
std::shared_ptr<outlook::Application> SessionApplication(
    const std::shared_ptr<SessionStore>& store);

}  // namespace ferrymark::stores::resource
