/*
 * Exercises the user properties of an item: finding, adding and indexing by name, and the
 * conversion of a value to the property's type. The tables pair what is put in with what must be
 * held or reported. Refused calls are followed by a second look at the state, since a failure must
 * leave the item as it was.
 */
#include <gmock/gmock.h>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "store_fixture.h"

namespace ferrymark::stores::memory::testing {
namespace {

using ::testing::HasSubstr;
using namespace outlook;

class UserPropertiesTest : public StoreTest {
 protected:
  std::shared_ptr<TaskItem> task = NewTask("Write report");
  // Taken from the task above, so it has to be declared after it.
  std::shared_ptr<UserPropertyList> properties = task->UserProperties();
};

TEST_F(UserPropertiesTest, FindIgnoresCaseAndGivesNothingForAnUnknownName) {
  properties->Add("CVTaskID", olInteger);

  auto found = properties->Find("cvtaskid");
  ASSERT_NE(found, nullptr);
  // The property keeps the spelling it was added with, not the one it was searched by.
  EXPECT_EQ(found->Name(), "CVTaskID");
  EXPECT_EQ(properties->Find("CVTaskParentID"), nullptr);
  EXPECT_EQ(NewTask()->UserProperties()->Find("CVTaskID"), nullptr) << "properties are per item";
}

TEST_F(UserPropertiesTest, AddGivesAPropertyOfTheTypeHoldingItsEmptyValue) {
  const struct {
    int type;
    Variant initial;
  } cases[] = {
      {olInteger, Variant(std::int32_t{0})},
      {olDateTime, Variant(NoneDate())},
      {olYesNo, Variant(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The type number makes the names differ; adding the same name again to this one item would be
    // refused.
    const std::string name = "Property" + std::to_string(c.type);
    auto added = properties->Add(name, c.type);
    EXPECT_EQ(added->Type(), c.type);
    EXPECT_EQ(added->Value(), c.initial);
    // Fetches the property again by name, so the initial value must be in the item and not just in
    // the object that Add returned.
    EXPECT_EQ(properties->Item(name)->Value(), c.initial);
  }
  EXPECT_EQ(properties->Count(), 3);
}

TEST_F(UserPropertiesTest, AddRefusesOtherTypesAndNamesTheItemHas) {
  properties->Add("CVTaskID", olInteger);
  for (int type : {0, 1, 3, 7, 21}) {
    SCOPED_TRACE(type);
    EXPECT_THROW(properties->Add("Other", type), Error);
  }
  try {
    // Differs from the existing name in case and asks for another type, yet still counts as a
    // duplicate. The error must quote "CVTaskID", the spelling the item holds, because HasSubstr
    // minds case.
    properties->Add("cvTaskId", olYesNo);
    ADD_FAILURE() << "a second property of the same name was added";
  } catch (const Error& error) {
    EXPECT_THAT(error.Description(), HasSubstr("CVTaskID"));
  }
  // None of the refused calls may leave a property behind or change the type of the existing one.
  EXPECT_EQ(properties->Count(), 1);
  EXPECT_EQ(properties->Item("CVTaskID")->Type(), olInteger);
}

TEST_F(UserPropertiesTest, IndexingByAMissingNameFailsNamingIt) {
  try {
    // Item throws for a missing name where Find returns null; the message has to name both the
    // property and the item's subject.
    properties->Item("CVViewedDate");
    ADD_FAILURE() << "a missing property was given";
  } catch (const Error& error) {
    EXPECT_THAT(error.Description(), HasSubstr("\"CVViewedDate\""));
    EXPECT_THAT(error.Description(), HasSubstr("Write report"));
  }
}

TEST_F(UserPropertiesTest, ValueIsConvertedToThePropertysType) {
  // Some rows are easy to get wrong: true becomes -1 as an integer, not 1; 2.5 becomes 2, not 3;
  // and -1.0 becomes true for a yes/no property.
  const struct {
    int type;
    Variant put;
    Variant held;
  } cases[] = {
      {olInteger, Variant(40000), Variant(std::int32_t{40000})},
      {olInteger, Variant(-1.0), Variant(std::int32_t{-1})},
      {olInteger, Variant(2.5), Variant(std::int32_t{2})},
      {olInteger, Variant("12"), Variant(std::int32_t{12})},
      {olInteger, Variant(true), Variant(std::int32_t{-1})},
      {olDateTime, Variant("3/5/2008 10:15:00 PM"), Variant(DateTime::At(2008, 3, 5, 22, 15))},
      {olDateTime, Variant(DateTime::At(2008, 11, 1)), Variant(DateTime::At(2008, 11, 1))},
      {olDateTime, Variant(kNoneDateText), Variant(NoneDate())},
      {olYesNo, Variant(-1.0), Variant(true)},
      {olYesNo, Variant(0.0), Variant(false)},
      {olYesNo, Variant("True"), Variant(true)},
      {olYesNo, Variant(std::int16_t{0}), Variant(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    SCOPED_TRACE(c.put.ToText(locale));
    // Each row gets a new task, so the name "P" can be added every time and no earlier value shows
    // through.
    auto property = NewTask()->UserProperties()->Add("P", c.type);
    property->SetValue(c.put);
    EXPECT_EQ(property->Value(), c.held);
  }
}

TEST_F(UserPropertiesTest, AValueThatDoesNotConvertFailsAndLeavesTheOldValue) {
  // The bad values fail in different ways: 3e9 is a number but lies above 2147483647, so it
  // overflows, while "2/31/2008" has the form of a date but names a day that does not exist.
  const struct {
    int type;
    Variant good;
    Variant bad;
    const char* familiar;
  } cases[] = {
      {olInteger, Variant(7), Variant("abc"), "Type mismatch"},
      {olInteger, Variant(7), Variant(3e9), "Overflow"},
      {olDateTime, Variant("3/5/2008"), Variant("tomorrow"), "Type mismatch"},
      {olDateTime, Variant("3/5/2008"), Variant("2/31/2008"), "Type mismatch"},
      {olYesNo, Variant(true), Variant("maybe"), "Type mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad.ToText(locale));
    auto property = NewTask()->UserProperties()->Add("CVFirmTargetDate", c.type);
    property->SetValue(c.good);
    // Read back from the property instead of using the good value, because the text "3/5/2008" is
    // held as a date after conversion.
    const Variant before = property->Value();
    try {
      property->SetValue(c.bad);
      ADD_FAILURE() << "the value was taken";
    } catch (const Error& error) {
      EXPECT_THAT(error.Description(), HasSubstr("\"CVFirmTargetDate\""));
      EXPECT_THAT(error.Description(), HasSubstr(c.familiar));
    }
    EXPECT_EQ(property->Value(), before);
  }
}

}  // namespace
}  // namespace ferrymark::stores::memory::testing
