// Every test starts from a fresh sandbox world and an empty log.
#ifndef HOSTNAME_TESTS_FIXTURE_H
#define HOSTNAME_TESTS_FIXTURE_H

#include "log.h"
#include "sandbox.h"

#include <gtest/gtest.h>

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ("", sandbox::fresh()) << "fresh sandbox"; diag::clear(); }

  // Starts again from another world.
  void use(const sandbox::World& world) {
    ASSERT_EQ("", sandbox::fresh(world)) << "fresh sandbox";
    diag::clear();
  }
};

#endif
