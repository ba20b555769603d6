/*
 * Leaves the description in the thread's error information, then derives the returned HRESULT from
 * the error's kind.
 */
#include "activex/com_result.h"

#include "com/errors.h"

namespace ferrymark::activex {

HRESULT ReportFailure(REFIID where, const std::string& description, ErrorKind kind) noexcept {
  com::SetErrorInformation(L"Ferrymark.Control", where, description);
  return com::ResultOf(kind);
}

}  // namespace ferrymark::activex
