/*
 * Turns a failed COM call into an Error with a readable text. The server's own description is
 * preferred; without one, the text joins the error's source, or else the call's name, with the
 * system's message for the code.
 */
#include "stores/automation/com_error.h"

#include <oleauto.h>
#include <windows.h>

#include <cstdio>

#include "stores/automation/variant_conversion.h"

namespace ferrymark::stores::automation {
namespace {

// A null BSTR counts as an empty string, and the length comes from SysStringLen, so characters
// after an embedded null are kept.
std::string TextOfBstr(BSTR text) {
  return text ? Utf8Text(text, SysStringLen(text)) : std::string();
}

std::string Trimmed(std::string text) {
  const auto end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

std::string HresultText(HRESULT result) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(result));
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in `buffer`, hence the cast
  // and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed for
  // placeholders such as %1.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) text = Trimmed(Utf8Text(buffer, length));
  if (buffer) LocalFree(buffer);
  if (text.empty()) return std::string("error ") + number;
  return text + " (" + number + ")";
}

std::string FailureDescription(std::string_view call, HRESULT result, EXCEPINFO* info) {
  if (result == DISP_E_EXCEPTION && info) {
    // A server may put off filling in the texts until asked, so this must run before any field is
    // read.
    if (info->pfnDeferredFillIn) info->pfnDeferredFillIn(info);
    std::string description = Trimmed(TextOfBstr(info->bstrDescription));
    if (!description.empty()) return description;
    HRESULT code = result;
    if (info->scode != 0) {
      code = info->scode;
    } else if (info->wCode != 0) {
      // A wCode of 1004 (0x3EC) becomes 0x800403EC.
      code = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, info->wCode);
    }
    const std::string source = Trimmed(TextOfBstr(info->bstrSource));
    return (source.empty() ? std::string(call) : source) + ": " + HresultText(code);
  }
  return std::string(call) + ": " + HresultText(result);
}

ExceptionInfo::~ExceptionInfo() {
  SysFreeString(info_.bstrSource);
  SysFreeString(info_.bstrDescription);
  SysFreeString(info_.bstrHelpFile);
}

void ThrowFailedCall(std::string_view call, HRESULT result, EXCEPINFO* info) {
  throw Error(FailureDescription(call, result, info));
}

}  // namespace ferrymark::stores::automation
