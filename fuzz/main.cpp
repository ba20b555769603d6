// One libFuzzer target: FERRYMARK_FUZZ_CHECK names the check it runs on every input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    FERRYMARK_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& failure) {
    // Every rule broken, and every failure that escapes where none may, is a finding.
    std::fprintf(stderr, "finding: %s\n", failure.what());
    std::abort();
  }
  return 0;
}
