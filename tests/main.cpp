// The tests run inside the sandbox: the process enters it before the first
// test, while it still has one thread.
#include "sandbox.h"

#include <gtest/gtest.h>

namespace {

class SandboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ("", sandbox::enter()) << "entering the sandbox"; }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);
  return RUN_ALL_TESTS();
}
