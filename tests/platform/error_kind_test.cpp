#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ferrymark/exchange/task_string.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/variant.h"

// Failures carry their kind beside their description, so that what a host is told in numbers
// never depends on the wording.
namespace ferrymark {
namespace {

TEST(ErrorKind, AFailureOfAFamiliarKindKeepsItsKindWhateverDetailItAdds) {
  for (const ErrorKindEntry& entry : kErrorKinds) {
    const Error plain(entry.kind);
    EXPECT_EQ(plain.Kind(), entry.kind);
    EXPECT_EQ(plain.Description(), entry.description);
    const Error detailed(entry.kind, "field 3 of task 2");
    EXPECT_EQ(detailed.Kind(), entry.kind);
    EXPECT_EQ(detailed.Description(), std::string(entry.description) + ": field 3 of task 2");
  }
  // A description alone is never read for a kind.
  EXPECT_EQ(Error(descriptions::kTypeMismatch).Kind(), ErrorKind::Other);
}

TEST(ErrorKind, TheRoutinesFailWithTheKindOfWhatWentWrong) {
  const Locale locale("en_US");
  struct Case {
    const char* what;
    std::function<void()> fail;
    ErrorKind kind;
  };
  const std::vector<Case> cases{
      {"a 16-bit value out of range", [] { Variant(std::int32_t{40000}).ToInt16(); },
       ErrorKind::Overflow},
      {"a text that is no date", [&] { Variant("tomorrow").ToDate(locale); },
       ErrorKind::TypeMismatch},
      {"a number as an object", [] { Variant(std::int16_t{1}).ToObject(); },
       ErrorKind::ObjectRequired},
      {"a field past the task string's end",
       [] {
         const exchange::TaskPieces pieces{"1", "one task"};
         exchange::FieldOf(pieces, 5, 0);
       },
       ErrorKind::SubscriptOutOfRange},
      {"no fields per task", [] { exchange::TaskCount(exchange::TaskPieces{"1"}, 0); },
       ErrorKind::DivisionByZero},
  };
  for (const Case& c : cases) {
    try {
      c.fail();
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Error& failure) {
      EXPECT_EQ(failure.Kind(), c.kind) << c.what << ": " << failure.Description();
    }
  }
}

}  // namespace
}  // namespace ferrymark
