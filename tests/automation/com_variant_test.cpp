/*
 * Converts values in both directions and checks the VARIANT's type tag as well as its content.
 * Most cases are tables: our values go out and must come back equal, and hand-built VARIANTs of
 * the types a client may answer with are read in. The rest cover object identity and the values
 * that must be refused with an Error. Ownership matters throughout, since a VARIANT owns its
 * string, array or object unless it is marked as a reference.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "com/variant.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/stores/automation/store.h"

// Our values to and from VARIANTs: every type the object model passes, dates on both sides of
// the automation calendar's day 0, values by reference, Nothing, and the types that have no
// place.
namespace ferrymark::com {
namespace {

using ::testing::HasSubstr;

// Sets the tag and lets the caller fill the matching union member, with no conversion or check, so
// tag and member have to agree. A string, array or object stored without VT_BYREF belongs to the
// VARIANT from then on.
ComVariant Raw(VARTYPE type, auto assign) {
  ComVariant value;
  value.Get().vt = type;
  assign(value.Get());
  return value;
}

TEST(VariantToVariant, GivesEachKindItsAutomationType) {
  struct Case {
    Variant value;
    VARTYPE type;
  };
  const std::vector<Case> cases = {
      {Variant(), VT_EMPTY},
      {Variant(true), VT_BOOL},
      {Variant(std::int16_t{-7}), VT_I2},
      {Variant(std::int32_t{70000}), VT_I4},
      {Variant(2.5), VT_R8},
      {Variant("Größe"), VT_BSTR},
      {Variant(outlook::NoneDate()), VT_DATE},
      {Variant(std::shared_ptr<Object>()), VT_DISPATCH},
  };
  for (const Case& c : cases) {
    const ComVariant converted = ToComVariant(c.value);
    EXPECT_EQ(converted.Get().vt, c.type);
    EXPECT_EQ(FromComVariant(converted.Get()), c.value) << "type " << c.type;
  }
  // Automation's true is -1, not 1, so the stored number is checked and not just its truth.
  EXPECT_EQ(ToComVariant(Variant(true)).Get().boolVal, VARIANT_TRUE);
  EXPECT_EQ(std::wstring(ToComVariant(Variant("Größe")).Get().bstrVal), L"Größe");
  // The date that stands for none is 1 January 4501, which is 949998 days after day 0, 30 December
  // 1899.
  EXPECT_DOUBLE_EQ(ToComVariant(Variant(outlook::NoneDate())).Get().date, 949998.0);
  // An empty object reference stays an object type with a null pointer, which is Nothing, and
  // doesn't turn into VT_EMPTY.
  EXPECT_EQ(ToComVariant(Variant(std::shared_ptr<Object>())).Get().pdispVal, nullptr);
}

TEST(VariantToVariant, RefusesWhatCannotReachTheClientUnchanged) {
  // A plain Object has no dispatch interface behind it, so there is nothing to hand to the client.
  EXPECT_THROW(ToComVariant(Variant(std::shared_ptr<Object>(std::make_shared<Object>()))), Error);
  try {
    // The byte 0xE9 opens a three-byte UTF-8 sequence, and here nothing follows it.
    ToComVariant(Variant(std::string("caf\xe9")));
    ADD_FAILURE() << "a text that is no UTF-8 went to the client";
  } catch (const Error& error) {
    EXPECT_THAT(error.Description(), HasSubstr("not UTF-8"));
  }
}

TEST(VariantFromVariant, ReadsEveryTypeTheClientAnswersWith) {
  BSTR text = SysAllocString(L"Ünïcode");
  struct Case {
    ComVariant value;
    Variant expected;
  };
  std::vector<Case> cases;
  cases.push_back({Raw(VT_EMPTY, [](VARIANT&) {}), Variant()});
  cases.push_back({Raw(VT_NULL, [](VARIANT&) {}), Variant()});
  cases.push_back({Raw(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), Variant(true)});
  cases.push_back({Raw(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), Variant(false)});
  // An unsigned byte is widened to 16 bits, so 200 stays positive.
  cases.push_back({Raw(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), Variant(std::int16_t{200})});
  cases.push_back({Raw(VT_I2, [](VARIANT& v) { v.iVal = -3; }), Variant(std::int16_t{-3})});
  cases.push_back({Raw(VT_I4, [](VARIANT& v) { v.lVal = 123456; }), Variant(std::int32_t{123456})});
  // 4000000000 is above the 32-bit signed limit of 2147483647, so the value is read as a double.
  cases.push_back({Raw(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), Variant(4e9)});
  cases.push_back({Raw(VT_R4, [](VARIANT& v) { v.fltVal = 0.5f; }), Variant(0.5)});
  cases.push_back({Raw(VT_R8, [](VARIANT& v) { v.dblVal = -1.25; }), Variant(-1.25)});
  // VT_CY counts ten-thousandths: 15000 / 10000 = 1.5.
  cases.push_back({Raw(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 15000; }), Variant(1.5)});
  cases.push_back({Raw(VT_BSTR, [&](VARIANT& v) { v.bstrVal = SysAllocString(L"Ünïcode"); }),
                   Variant("Ünïcode")});
  // A null BSTR is a valid empty string in automation and has to read as one.
  cases.push_back({Raw(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), Variant("")});
  // Before day 0 the whole part counts back and the fraction still counts forward: -1 is 29
  // December 1899, and .25 of a day makes it 06:00, not 18:00 the day before.
  cases.push_back({Raw(VT_DATE, [](VARIANT& v) { v.date = -1.25; }),
                   Variant(DateTime::At(1899, 12, 29, 6, 0, 0))});
  cases.push_back({Raw(VT_DISPATCH, [](VARIANT& v) { v.pdispVal = nullptr; }),
                   Variant(std::shared_ptr<Object>())});
  cases.push_back({Raw(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; }),
                   Variant(std::shared_ptr<Object>())});

  // By reference, as a client may answer through an out parameter: read through.
  LONG number = 42;
  VARIANT_BOOL flag = VARIANT_TRUE;
  // Day 39512 is 5 March 2008 and the half day is noon.
  DATE date = 39512.5;
  IDispatch* nothing = nullptr;
  // A reference to a VARIANT needs two steps: through the pointer, then through the inner value's
  // own type.
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_I2;
  inner.iVal = 9;
  cases.push_back(
      {Raw(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = &number; }), Variant(std::int32_t{42})});
  cases.push_back(
      {Raw(VT_BYREF | VT_BOOL, [&](VARIANT& v) { v.pboolVal = &flag; }), Variant(true)});
  cases.push_back({Raw(VT_BYREF | VT_DATE, [&](VARIANT& v) { v.pdate = &date; }),
                   Variant(DateTime::At(2008, 3, 5, 12, 0, 0))});
  cases.push_back(
      {Raw(VT_BYREF | VT_BSTR, [&](VARIANT& v) { v.pbstrVal = &text; }), Variant("Ünïcode")});
  cases.push_back({Raw(VT_BYREF | VT_DISPATCH, [&](VARIANT& v) { v.ppdispVal = &nothing; }),
                   Variant(std::shared_ptr<Object>())});
  cases.push_back({Raw(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner; }),
                   Variant(std::int16_t{9})});

  for (Case& c : cases) {
    SCOPED_TRACE(c.value.Get().vt);
    EXPECT_EQ(FromComVariant(c.value.Get()), c.expected);
    // The references belong to this test, not to the VARIANT.
    if (c.value.Get().vt & VT_BYREF) c.value.Get().vt = VT_EMPTY;
  }
  // The VARIANT that pointed at this string only borrowed it, so it is freed here, after the loop
  // has read it.
  SysFreeString(text);
}

// Going in and out again must give the very same interface pointer, not a wrapper around it.
TEST(VariantFromVariant, KeepsTheClientsObjectAsTheSameDispatchInterface) {
  const Locale locale("en_US");
  auto application =
      stores::automation::ConnectApplication(stores::automation::ServerKind::InProcess, locale);
  IDispatch* dispatch = dynamic_cast<Dispatched&>(*application).DispatchPointer();
  ComVariant value = Raw(VT_DISPATCH, [&](VARIANT& v) {
    v.pdispVal = dispatch;
    // The VARIANT owns a reference of its own, while DispatchPointer's result is still used by the
    // application object; without this the count would drop one too far.
    dispatch->AddRef();
  });

  const Variant converted = FromComVariant(value.Get());
  const auto& object = dynamic_cast<const Dispatched&>(*converted.ToObject());
  EXPECT_EQ(object.DispatchPointer(), dispatch);
  const ComVariant back = ToComVariant(converted);
  EXPECT_EQ(back.Get().vt, VT_DISPATCH);
  EXPECT_EQ(back.Get().pdispVal, dispatch);
}

// The message must carry the type number in decimal: 8192 + 3 = 8195 for the array of VT_I4, and
// 10 for VT_ERROR. The VARIANT owns the array once it is stored.
TEST(VariantFromVariant, RefusesTypesTheObjectModelHasNoPlaceFor) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
  ComVariant list = Raw(VT_ARRAY | VT_I4, [&](VARIANT& v) { v.parray = array; });
  ComVariant error = Raw(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; });
  for (const ComVariant* value : {&list, &error}) {
    try {
      FromComVariant(value->Get());
      ADD_FAILURE() << "type " << value->Get().vt << " was read";
    } catch (const Error& e) {
      EXPECT_THAT(e.Description(), HasSubstr("Type mismatch"));
      EXPECT_THAT(e.Description(), HasSubstr(std::to_string(value->Get().vt)));
    }
  }
  // A text is no date even if it looks like one: 3/5/2008 is 5 March or 3 May depending on the
  // locale. In the same way, TextOf below refuses a number and doesn't format it.
  EXPECT_THROW(
      DateOf(Raw(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(L"3/5/2008"); }).Get()),
      Error);
  EXPECT_THROW(TextOf(Raw(VT_I4, [](VARIANT& v) { v.lVal = 1; }).Get()), Error);
}

}  // namespace
}  // namespace ferrymark::com
