#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stores/resource/backend.h"

namespace ferrymark::testing {

// A backend whose resources are texts in memory, each with a tag that every write renews, as a
// server's ETag: the mirror's rules tested without a folder or a server. Another client's writes
// go through Edit and Remove.
class MemoryBackend final : public stores::resource::Backend {
 public:
  using Place = stores::resource::Place;

  // Another client's write: the resource's new text under a new tag.
  void Edit(const Place& place, const std::string& text);
  void Remove(const Place& place);
  // The resource's text; throws when there is none.
  const std::string& Text(const Place& place) const;
  std::vector<Place> Places() const;
  // What the last commit kept; lost as a lost cache is.
  std::optional<std::string> status;
  int statusWrites = 0;
  // WriteStatus fails, as a full disk makes it.
  bool statusWritesFail = false;

  void Open(Access) override {}
  void Close() override {}
  std::vector<std::string> Notices(const std::vector<stores::resource::Mirrored>&) const override {
    return {};
  }
  std::string Shown(const Place& place) const override;
  std::vector<stores::resource::Listed> List() override;
  std::optional<stores::resource::Listed> Read(const Place& place) override;
  stores::resource::Fetched Fetch(const Place& place, const std::string& tag) override;
  Place NewPlace(const stores::memory::ItemData& item, std::string& uid) override;
  bool NamedBy(const Place&, const std::string&) const override { return false; }
  bool WritesAtCommit() const override { return false; }
  std::optional<std::string> Put(const Place& place, const std::string& text,
                                 const std::optional<std::string>& ifMatch,
                                 const stores::resource::Mirrored& written) override;
  void Delete(const Place& place, const std::string& tag) override;
  void Discard(const Place&) override {}
  void Commit(const stores::resource::RecordsOfItems&,
              const stores::resource::CommitOutcome&) override {}
  std::optional<stores::resource::SharedText> ReadStatus() override { return status; }
  void WriteStatus(const stores::resource::StatusText& text) override;

 private:
  struct Resource {
    std::string tag;
    std::string text;
  };
  static std::string KeyOf(const Place& place);
  const Resource* Find(const Place& place) const;
  std::string NextTag();

  std::map<std::string, std::pair<Place, Resource>> resources_;
  int lastTag_ = 0;
};

}  // namespace ferrymark::testing
