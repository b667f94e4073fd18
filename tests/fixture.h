// Every test starts from a fresh sandbox world and an empty log.
#ifndef HOSTNAME_TESTS_FIXTURE_H
#define HOSTNAME_TESTS_FIXTURE_H

#include "log.h"
#include "sandbox.h"

#include <gtest/gtest.h>

// What a flag holds before a call that must leave it alone.
constexpr int kUntouchedFlag = -7;

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ("", sandbox::fresh()) << "fresh sandbox"; diag::clear(); }

  // Starts again from another world.
  void use(const sandbox::World& world) {
    ASSERT_EQ("", sandbox::fresh(world)) << "fresh sandbox";
    diag::clear();
  }

  // Both system files and the kernel hold name, as the library applies it.
  static void expect_applied(const std::string& name) {
    EXPECT_EQ(name + "\n", sandbox::read_file("/etc/hostname"));
    EXPECT_EQ(sandbox::hosts_for(name), sandbox::read_file("/etc/hosts"));
    EXPECT_EQ(name, sandbox::kernel_hostname());
  }
};

#endif
