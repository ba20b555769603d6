#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ferrymark/stores/store.h"

namespace ferrymark::stores::caldav {

// The store engine kept on a CalDAV server: task items in a collection that takes VTODO,
// appointments in one that takes VEVENT (one collection may take both), each item one
// resource. A session's Logon finds the collections and fetches what changed since the last
// pass (through a cache under $XDG_CACHE_HOME/ferrymark); each Save is a conditional PUT, so an
// item changed on the server since it was read is never overwritten: that Save fails saying so,
// and the server's version wins the next pass.
class CaldavStore final : public ItemStore {
 public:
  CaldavStore(const StoreSettings& settings, const Clock& clock, const Locale& locale);
  ~CaldavStore() override;
  CaldavStore(const CaldavStore&) = delete;
  CaldavStore& operator=(const CaldavStore&) = delete;

  void RegisterApplication(ObjectFactory& factory) override;
  void Open() override;
  memory::Store& Items() override;
  const WriteCounts& Writes() const override;
  const std::string& OpenFailure() const override;
  std::string Location() const override;
  std::vector<std::string> Notices() const override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ferrymark::stores::caldav
