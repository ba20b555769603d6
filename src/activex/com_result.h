#pragma once

#include <oaidl.h>
#include <objbase.h>

#include <exception>
#include <string>

// How a failure inside the control reaches its COM caller: an error code and an IErrorInfo with
// the failure's description. No C++ exception crosses a COM method.
namespace ferrymark::activex {

// The error code for a failure with this description: the automation error's own number for the
// familiar ones ("Overflow" is 6, "Type mismatch" 13, ...), E_FAIL for the rest.
HRESULT ResultOf(const std::string& description);

// Sets the thread's error information (source "Ferrymark.Control", interface `where`) and returns
// the failure's code.
HRESULT ReportFailure(REFIID where, const std::string& description) noexcept;

// Runs a COM method's body, which returns its HRESULT; any exception becomes the code and error
// information of ReportFailure.
template <typename Body>
HRESULT Guarded(REFIID where, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& failure) {
    return ReportFailure(where, failure.what());
  } catch (...) {
    return ReportFailure(where, "An unexpected failure inside the Ferrymark control");
  }
}

}  // namespace ferrymark::activex
