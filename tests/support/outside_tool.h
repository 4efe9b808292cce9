#pragma once
// A test that needs a tool from outside this tree (crashmail, say): when the
// tool is missing it is skipped with the reason in a plain ctest, and fails
// where the whole suite runs and every tool must be there
// (DRAVOLK_REQUIRE_TOOLS=1, set by tests/run_all.sh). Never a silent pass.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testing {
inline bool outsideToolsRequired() {
  const char* required = std::getenv("DRAVOLK_REQUIRE_TOOLS");
  return required != nullptr && std::strcmp(required, "1") == 0;
}
}  // namespace testing

#define DRAVOLK_NEED_TOOL(installed, reason)                                                       \
  do {                                                                                             \
    if (!(installed)) {                                                                            \
      if (::testing::outsideToolsRequired()) GTEST_FAIL() << (reason) << "; the suite needs every tool"; \
      GTEST_SKIP() << (reason);                                                                    \
    }                                                                                              \
  } while (0)
