/*
 * Checks the text made from a failed call, first for a bare HRESULT and then for a failure with an
 * EXCEPINFO beside it. The second kind falls back in steps: the client's description, then its
 * source with the error code, then the name of the call with the code. Expected texts that contain
 * a system message are mostly built with HresultText, so those rows test the choice and not the
 * wording.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <string>

#include "com/errors.h"

// What a person reads at the prompt when a call to the client fails.
namespace ferrymark::com {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Stands in for a server that delays its error text: EXCEPINFO carries this function, and the
// description exists only after it has been called. The string it allocates then belongs to
// whoever holds the EXCEPINFO.
HRESULT STDMETHODCALLTYPE FillInLater(EXCEPINFO* info) {
  info->bstrDescription = SysAllocString(L"Filled in when asked");
  return S_OK;
}

TEST(HresultText, GivesTheSystemsTextAndTheNumber) {
  EXPECT_EQ(HresultText(DISP_E_MEMBERNOTFOUND), "Member not found. (0x80020003)");
  EXPECT_THAT(HresultText(REGDB_E_CLASSNOTREG),
              MatchesRegex("Class not registered.* \\(0x80040154\\)"));
  EXPECT_THAT(HresultText(E_ACCESSDENIED), MatchesRegex(".+ \\(0x80070005\\)"));
  // Nothing the system knows: the number alone.
  EXPECT_EQ(HresultText(static_cast<HRESULT>(0x8004ABCD)), "error 0x8004ABCD");
}

// A description wins even when source and scode are set, and loses its trailing line end. An empty
// one counts as none. With no scode, the wCode is placed in an HRESULT: 5 becomes 0x80040000 + 5 =
// 0x80040005.
TEST(FailureDescription, PrefersTheClientsOwnWords) {
  struct Case {
    const char* name;
    HRESULT result;
    const wchar_t* description;
    const wchar_t* source;
    SCODE scode;
    WORD wCode;
    bool deferred;
    std::string expected;
  };
  const std::string denied = HresultText(E_ACCESSDENIED);
  const Case cases[] = {
      {"description", DISP_E_EXCEPTION, L"The item has been moved or deleted.", L"Outlook", E_FAIL,
       0, false, "The item has been moved or deleted."},
      {"trailing line end", DISP_E_EXCEPTION, L"Could not complete the operation.\r\n", nullptr, 0,
       0, false, "Could not complete the operation."},
      {"deferred", DISP_E_EXCEPTION, nullptr, nullptr, 0, 0, true, "Filled in when asked"},
      {"source and code", DISP_E_EXCEPTION, nullptr, L"Microsoft Outlook", E_ACCESSDENIED, 0, false,
       "Microsoft Outlook: " + denied},
      {"empty description", DISP_E_EXCEPTION, L"", nullptr, E_ACCESSDENIED, 0, false,
       "TaskItem.Save: " + denied},
      {"nothing but the wCode", DISP_E_EXCEPTION, nullptr, nullptr, 0, 5, false,
       "TaskItem.Save: " + HresultText(static_cast<HRESULT>(0x80040005))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExceptionInfo info;
    // A null is left unset and an empty string is allocated, because the table tests the two as
    // separate cases.
    if (c.description) info.Get()->bstrDescription = SysAllocString(c.description);
    if (c.source) info.Get()->bstrSource = SysAllocString(c.source);
    info.Get()->scode = c.scode;
    info.Get()->wCode = c.wCode;
    if (c.deferred) info.Get()->pfnDeferredFillIn = FillInLater;
    EXPECT_EQ(FailureDescription("TaskItem.Save", c.result, info.Get()), c.expected);
  }
}

// With a result other than DISP_E_EXCEPTION the text comes from the HRESULT and the call's name.
// The EXCEPINFO may then be blank or a null pointer.
TEST(FailureDescription, NamesTheCallWhenTheInterfaceItselfRefused) {
  ExceptionInfo unused;
  EXPECT_EQ(FailureDescription("TaskItem.Subject", DISP_E_MEMBERNOTFOUND, unused.Get()),
            "TaskItem.Subject: " + HresultText(DISP_E_MEMBERNOTFOUND));
  EXPECT_THAT(FailureDescription("Items._NewEnum", E_NOINTERFACE, nullptr),
              StartsWith("Items._NewEnum: "));
  EXPECT_THAT(FailureDescription("Items._NewEnum", E_NOINTERFACE, nullptr),
              HasSubstr("0x80004002"));
}

}  // namespace
}  // namespace ferrymark::com
