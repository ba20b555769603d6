#include "activex/com_result.h"

#include <oleauto.h>
#include <olectl.h>

#include "ferrymark/platform/error.h"
#include "stores/automation/variant_conversion.h"

namespace ferrymark::activex {
namespace {

constexpr const wchar_t* kSource = L"Ferrymark.Control";

// Automation errors keep their familiar numbers in the controls' facility.
constexpr HRESULT ControlError(int number) {
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number);
}

}  // namespace

HRESULT ResultOf(ErrorKind kind) {
  const ErrorKindEntry* entry = EntryOf(kind);
  return entry ? ControlError(entry->number) : E_FAIL;
}

HRESULT ReportFailure(REFIID where, const std::string& description, ErrorKind kind) noexcept {
  const HRESULT code = ResultOf(kind);
  try {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      const std::wstring text = stores::automation::WideText(description);
      create->SetGUID(where);
      create->SetSource(const_cast<wchar_t*>(kSource));
      create->SetDescription(const_cast<wchar_t*>(text.c_str()));
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
      }
      create->Release();
    }
  } catch (...) {
    // A description that is no UTF-8 still fails the call, without its text.
    SetErrorInfo(0, nullptr);
  }
  return code;
}

}  // namespace ferrymark::activex
