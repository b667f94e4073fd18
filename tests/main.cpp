// The tests run inside the sandbox: the process enters it before the first
// test, while it still has one thread. A sandbox that cannot be entered fails
// the run outright; skipping every test would look like a pass.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    if (const std::string error = sandbox::enter(); !error.empty()) {
      std::fprintf(stderr, "cannot enter the sandbox: %s\n", error.c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
