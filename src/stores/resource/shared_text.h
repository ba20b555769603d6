#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

// A text as a store read it: a string of its own, or bytes held elsewhere (a file mapped into
// memory) that it keeps alive. Copies share the bytes, and a part of it (Part) shares them too:
// a large status file is read once, into no memory of the process's own.
namespace ferrymark::stores::resource {

class SharedText {
 public:
  SharedText() = default;
  // Takes the string.
  SharedText(std::string text)
      : SharedText(std::make_shared<const std::string>(std::move(text))) {}
  // Bytes that `holder` keeps in place while any copy lives.
  SharedText(std::shared_ptr<const void> holder, std::string_view text)
      : holder_(std::move(holder)), text_(text) {}

  std::string_view View() const { return text_; }
  std::size_t Size() const { return text_.size(); }
  // From `at` on, `size` bytes at most, sharing the bytes.
  SharedText Part(std::size_t at, std::size_t size = std::string_view::npos) const {
    return SharedText(holder_, text_.substr(at, size));
  }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.text_ == b.text_; }

 private:
  explicit SharedText(std::shared_ptr<const std::string> owned)
      : holder_(owned), text_(*owned) {}

  std::shared_ptr<const void> holder_;
  std::string_view text_;
};

}  // namespace ferrymark::stores::resource
