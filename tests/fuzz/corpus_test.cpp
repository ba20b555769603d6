#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "checks.h"

// The fuzzers' corpus kept with the sources: every input, and every finding once saved there,
// through the check its fuzzer runs.
namespace ferrymark::fuzz {

// Found by argument-dependent lookup, so that test names show the check, not its bytes.
void PrintTo(const Check& check, std::ostream* out) {
  *out << check.name;
}

namespace {

namespace fs = std::filesystem;

class Corpus : public ::testing::TestWithParam<Check> {};

TEST_P(Corpus, EveryInputKeepsTheRules) {
  const fs::path folder = fs::path(FERRYMARK_FUZZ_CORPUS) / GetParam().name;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::size_t inputs = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ++inputs;
    try {
      GetParam().run(text.str());
    } catch (const std::exception& failure) {
      ADD_FAILURE() << entry.path() << ": " << failure.what();
    }
  }
  EXPECT_GT(inputs, 0u) << "an empty corpus";
}

INSTANTIATE_TEST_SUITE_P(Fuzzers, Corpus, ::testing::ValuesIn(Checks()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrymark::fuzz
