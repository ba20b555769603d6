#pragma once

#include <oaidl.h>
#include <objbase.h>

#include <string>
#include <string_view>

#include "ferrymark/platform/error.h"

// Failed COM calls as ferrymark::Error, carrying the client's own words where it gave any.
namespace ferrymark::com {

// The system's text for the HRESULT with its number, "Member not found. (0x80020003)"; only the
// number when the system has no text for it.
std::string HresultText(HRESULT result);

// What a failed call says to the person at the prompt: the description the client put in the
// EXCEPINFO; else its source with the text of its code; else the call with the text of the
// HRESULT. Deferred fill-in is run first.
std::string FailureDescription(std::string_view call, HRESULT result, EXCEPINFO* info);

// The EXCEPINFO of one call, its texts freed when it goes.
class ExceptionInfo {
 public:
  ExceptionInfo() = default;
  ExceptionInfo(const ExceptionInfo&) = delete;
  ExceptionInfo& operator=(const ExceptionInfo&) = delete;
  ~ExceptionInfo();
  EXCEPINFO* Get() { return &info_; }
  void Clear();

 private:
  EXCEPINFO info_{};
};

// A failed call, with the code the client failed it with (the EXCEPINFO's own code where it gave
// one), for the few callers that tell one refusal from another.
class FailedCall : public Error {
 public:
  FailedCall(const std::string& description, HRESULT code) : Error(description), code_(code) {}
  HRESULT Code() const { return code_; }

 private:
  HRESULT code_;
};

// The client's own code for a failed call: the EXCEPINFO's where it gave one.
HRESULT FailureCode(HRESULT result, const EXCEPINFO* info);

[[noreturn]] void ThrowFailedCall(std::string_view call, HRESULT result, EXCEPINFO* info = nullptr);

// Our failures as a COM server reports them.

// The error code for a failure of this kind: the automation error's own number in the controls'
// facility for the familiar kinds (an overflow is 6, a type mismatch 13, ...), E_FAIL for the
// rest.
HRESULT ResultOf(ErrorKind kind);

// Sets the thread's error information for a failed call: its source, the interface it failed on
// and the failure's description. A description that is no UTF-8 leaves none.
void SetErrorInformation(const wchar_t* source, REFIID where,
                         const std::string& description) noexcept;

// The EXCEPINFO of a failed late-bound call: source, description and code.
void FillException(EXCEPINFO* info, const wchar_t* source, const std::string& description,
                   HRESULT code);

}  // namespace ferrymark::com
