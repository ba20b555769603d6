/*
 * Turns failures into words and codes in both directions. For a call that failed on a client,
 * ThrowFailedCall takes the best description and code from the HRESULT and EXCEPINFO and throws
 * them as a FailedCall. For a failure of our own, ResultOf picks the HRESULT, while
 * SetErrorInformation and FillException hand the text to early-bound and late-bound callers. COM's
 * UTF-16 strings are converted to and from UTF-8 at these borders.
 */
#include "com/errors.h"

#include <oleauto.h>
#include <windows.h>

#include <cstdio>

#include "com/variant.h"

namespace ferrymark::com {
namespace {

std::string TextOfBstr(BSTR text) {
  // A null BSTR is a valid empty string, and the stored length keeps any embedded nulls.
  return text ? Utf8Text(text, SysStringLen(text)) : std::string();
}

std::string Trimmed(std::string text) {
  const auto end = text.find_last_not_of(" \t\r\n");
  // When nothing but blanks is found, npos leads to erasing from 0, which leaves an empty text
  // that callers treat as none.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// The texts Windows gives for the failures a dispatch call meets most, for a system that has none
// in its message table (Wine has none of the DISP_E ones).
const char* KnownText(HRESULT result) {
  switch (result) {
    case DISP_E_MEMBERNOTFOUND:
      return "Member not found.";
    case DISP_E_UNKNOWNNAME:
      return "Unknown name.";
    case DISP_E_TYPEMISMATCH:
      return "Type mismatch.";
    case DISP_E_PARAMNOTFOUND:
      return "Parameter not found.";
    case DISP_E_BADPARAMCOUNT:
      return "Invalid number of parameters.";
    case DISP_E_EXCEPTION:
      return "Exception occurred.";
    case DISP_E_OVERFLOW:
      return "Out of present range.";
    case DISP_E_BADINDEX:
      return "Invalid index.";
    case RPC_E_DISCONNECTED:
      return "The object invoked has disconnected from its clients.";
    case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
      return "The RPC server is unavailable.";
    case CO_E_SERVER_EXEC_FAILURE:
      return "Server execution failed.";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered.";
    case CO_E_CLASSSTRING:
      return "Invalid class string.";
    default:
      return nullptr;
  }
}

}  // namespace

std::string HresultText(HRESULT result) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(result));
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  // System messages end in a line break, which would split the text from the number appended
  // below.
  if (length > 0 && buffer) text = Trimmed(Utf8Text(buffer, length));
  if (buffer) LocalFree(buffer);
  if (text.empty() && KnownText(result)) text = KnownText(result);
  if (text.empty()) return std::string("error ") + number;
  return text + " (" + number + ")";
}

std::string FailureDescription(std::string_view call, HRESULT result, EXCEPINFO* info) {
  if (result == DISP_E_EXCEPTION && info) {
    // A client may postpone filling the structure until asked, so this must run before any field
    // is read.
    if (info->pfnDeferredFillIn) info->pfnDeferredFillIn(info);
    std::string description = Trimmed(TextOfBstr(info->bstrDescription));
    if (!description.empty()) return description;
    const HRESULT code = FailureCode(result, info);
    const std::string source = Trimmed(TextOfBstr(info->bstrSource));
    return (source.empty() ? std::string(call) : source) + ": " + HresultText(code);
  }
  return std::string(call) + ": " + HresultText(result);
}

ExceptionInfo::~ExceptionInfo() {
  Clear();
}

void ExceptionInfo::Clear() {
  // SysFreeString accepts null, so unfilled fields need no test. Resetting the structure
  // afterwards keeps the destructor from freeing the same strings again.
  SysFreeString(info_.bstrSource);
  SysFreeString(info_.bstrDescription);
  SysFreeString(info_.bstrHelpFile);
  info_ = EXCEPINFO{};
}

// `scode` wins over `wCode`, and a structure with neither leaves DISP_E_EXCEPTION. A wCode of 1004
// (0x3EC) becomes 0x800403EC.
HRESULT FailureCode(HRESULT result, const EXCEPINFO* info) {
  if (result != DISP_E_EXCEPTION || !info) return result;
  if (info->scode != 0) return info->scode;
  if (info->wCode != 0) return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, info->wCode);
  return result;
}

void ThrowFailedCall(std::string_view call, HRESULT result, EXCEPINFO* info) {
  // The description first: it runs the deferred fill-in, which may set the code.
  const std::string description = FailureDescription(call, result, info);
  throw FailedCall(description, FailureCode(result, info));
}

HRESULT ResultOf(ErrorKind kind) {
  const ErrorKindEntry* entry = EntryOf(kind);
  // A type mismatch, number 13, gives 0x800A000D; a kind without an entry gives E_FAIL.
  return entry ? MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, entry->number) : E_FAIL;
}

void SetErrorInformation(const wchar_t* source, REFIID where,
                         const std::string& description) noexcept {
  try {
    const std::wstring text = WideText(description);
    ComRef<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Receive()))) return;
    create->SetGUID(where);
    create->SetSource(const_cast<wchar_t*>(source));
    create->SetDescription(const_cast<wchar_t*>(text.c_str()));
    ComRef<IErrorInfo> info;
    if (SUCCEEDED(
            create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.Receive())))) {
      // SetErrorInfo takes its own reference, so `info` may release ours on leaving.
      SetErrorInfo(0, info.Get());
    }
  } catch (...) {
    // Nothing may escape a noexcept function; clearing the slot also keeps the caller from reading
    // an earlier failure's text as this one's.
    SetErrorInfo(0, nullptr);
  }
}

void FillException(EXCEPINFO* info, const wchar_t* source, const std::string& description,
                   HRESULT code) {
  if (!info) return;
  *info = EXCEPINFO{};
  info->scode = code;
  // Both strings are allocated for the caller, who frees them with the EXCEPINFO.
  info->bstrSource = SysAllocString(source);
  std::wstring text;
  try {
    text = WideText(description);
  } catch (const Error&) {
    text = L"A failure whose description is not UTF-8";
  }
  info->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

}  // namespace ferrymark::com
