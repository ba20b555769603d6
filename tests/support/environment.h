#pragma once

#include <cstdlib>

namespace ferrymark::testing {

// Sets an environment variable for this process, or removes it when value is null.
inline void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows, which for these tests is the same.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

}  // namespace ferrymark::testing
