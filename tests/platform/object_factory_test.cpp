/*
 * Checks that a factory finds creator functions by class name, and that an unknown name, a null
 * result, an object of the wrong type and a throwing creator each end in an Error.
 */
#include "ferrymark/platform/object_factory.h"

#include <gtest/gtest.h>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

struct Widget : Object {};
struct Gadget : Object {};

TEST(ObjectFactory, CreatesRegisteredClassesAndExplainsWhatItCannotCreate) {
  ObjectFactory factory;
  factory.Register("Test.Widget", [] { return std::make_shared<Widget>(); });
  factory.Register("Test.Nothing", [] { return std::shared_ptr<Object>(); });
  factory.Register("Test.Broken", []() -> std::shared_ptr<Object> { throw Error("no licence"); });

  EXPECT_NE(factory.Create<Widget>("Test.Widget"), nullptr);
  // The name is registered, but what it makes is no Gadget; the caller gets an Error rather than a
  // null pointer.
  EXPECT_THROW(factory.Create<Gadget>("Test.Widget"), Error);
  EXPECT_THROW(factory.CreateObject("Test.Nothing"), Error);
  try {
    factory.CreateObject("Test.Missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.Description().find("Test.Missing"), std::string::npos);
  }
  try {
    factory.CreateObject("Test.Broken");
    FAIL();
  } catch (const Error& e) {
    // The creator's own message must arrive unchanged, not replaced by the factory's.
    EXPECT_EQ(e.Description(), "no licence");
  }
  factory.Unregister("Test.Widget");
  EXPECT_THROW(factory.CreateObject("Test.Widget"), Error);
}

}  // namespace
}  // namespace ferrymark
