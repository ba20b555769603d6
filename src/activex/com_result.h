#pragma once

#include <oaidl.h>
#include <objbase.h>

#include <exception>
#include <string>

#include "ferrymark/platform/error.h"

// How a failure inside the control reaches its COM caller: an error code and an IErrorInfo with
// the failure's description. No C++ exception crosses a COM method.
namespace ferrymark::activex {

// Sets the thread's error information (source "Ferrymark.Control", interface `where`) and returns
// the failure's code, which follows its kind (com::ResultOf).
HRESULT ReportFailure(REFIID where, const std::string& description,
                      ErrorKind kind = ErrorKind::Other) noexcept;

// Runs a COM method's body, which returns its HRESULT; any exception becomes the code and error
// information of ReportFailure.
template <typename Body>
HRESULT Guarded(REFIID where, Body&& body) noexcept {
  try {
    return body();
  } catch (const Error& failure) {
    return ReportFailure(where, failure.what(), failure.Kind());
  } catch (const std::exception& failure) {
    return ReportFailure(where, failure.what());
  } catch (...) {
    return ReportFailure(where, "An unexpected failure inside the Ferrymark control");
  }
}

}  // namespace ferrymark::activex
