// Applying a host name: the character check, /etc/hostname and /etc/hosts
// rewritten in place and forced to storage, then the kernel's name. A file
// that cannot be written and a kernel that refuses the name are rows of the
// fault matrix (faults_test.cpp).
#include "hostname.h"

#include "fixture.h"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using diag::kWarning;
using diag::message;
using sandbox::hosts_for;

class AcceptedName : public SandboxTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(AcceptedName, IsWrittenToBothFilesAndTheKernel) {
  EXPECT_EQ(0, SetHostName(GetParam().c_str()));
  expect_applied(GetParam());
  EXPECT_NOTHING_LOGGED();
}

INSTANTIATE_TEST_SUITE_P(Names, AcceptedName,
                         ::testing::Values("node-1.example_a", "a", "Z9", "-._",
                                           std::string(63, 'n')));

// Each message carries its own call site: the same refusal twice reports one
// line, two messages of one failure two lines.
using CallSite = SandboxTest;

TEST_F(CallSite, IsTheSameForOneMessageAndAnotherForTheNext) {
  EXPECT_EQ(EINVAL, SetHostName("two words"));
  EXPECT_EQ(EINVAL, SetHostName("a/b"));
  EXPECT_GT(diag::logged_line(0), 0);
  EXPECT_EQ(diag::logged_line(0), diag::logged_line(1));

  sandbox::World without_eth0;
  without_eth0.mac = std::nullopt;
  use(without_eth0);
  EXPECT_EQ(-1, SetDefaultHostName());
  EXPECT_GT(diag::logged_line(0), 0);
  EXPECT_GT(diag::logged_line(1), 0);
  EXPECT_NE(diag::logged_line(0), diag::logged_line(1));
}

class RefusedName : public SandboxTest, public ::testing::WithParamInterface<std::string> {};

// Refused before anything is written: files, kernel name and the
// configuration stay byte for byte as they were.
TEST_P(RefusedName, ChangesNothing) {
  const sandbox::Snapshot before = sandbox::snapshot();
  EXPECT_EQ(EINVAL, SetHostName(GetParam().c_str()));
  EXPECT_EQ(before, sandbox::snapshot());
  EXPECT_LOG(message(kWarning, "SetHostName: Invalid name\n"));
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedName,
                         ::testing::Values("two words", "a/b", "line\n", "tab\t", "semi;colon",
                                           "star*", "\x80", "caf\xc3\xa9", "high\xff",
                                           "",                    // no name at all
                                           std::string(64, 'n'),  // cannot be read back
                                           std::string(200, 'n')));

// Every byte but the NUL that ends the name, in the C locale the test runs
// in: only A-Z, a-z, 0-9, '-', '.' and '_' are accepted.
TEST_F(RefusedName, EveryByteOutsideTheSetInTheCLocale) {
  const std::string accepted =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._";
  for (int byte = 1; byte < 256; ++byte) {
    const std::string name(1, static_cast<char>(byte));
    const bool is_accepted = accepted.find(name) != std::string::npos;
    EXPECT_EQ(is_accepted ? 0 : EINVAL, SetHostName(name.c_str())) << "byte " << byte;
  }
}

TEST_F(RefusedName, NullIsRefused) {
  const sandbox::Snapshot before = sandbox::snapshot();
  EXPECT_EQ(EINVAL, SetHostName(nullptr));
  EXPECT_EQ(before, sandbox::snapshot());
  EXPECT_LOG(message(kWarning, "SetHostName: Invalid name\n"));
}

using ApplyName = SandboxTest;

TEST_F(ApplyName, ReplacesWhatTheFilesHeld) {
  use({.etc_hostname = "old\nsecond line\n",
       .etc_hosts = "127.0.0.1\tlocalhost\n::1\tip6-localhost\n10.0.0.1\tgateway\n"});
  EXPECT_EQ(0, SetHostName("fresh"));
  expect_applied("fresh");
}

// Applying the name in force rewrites both files all the same.
TEST_F(ApplyName, RewritesTheNameInForce) {
  use({.hostname = "same", .etc_hostname = "stale\n", .etc_hosts = "stale\n"});
  EXPECT_EQ(0, SetHostName("same"));
  expect_applied("same");
}

// A file is left as it is only when it holds exactly the new text: one that
// differs from it in its first or its last byte, or is a byte shorter or
// longer, is rewritten.
TEST_F(ApplyName, RewritesAFileThatNearlyHoldsTheName) {
  std::string hosts_but_last = hosts_for("node-7");
  hosts_but_last.back() = 'X';
  for (const char* old : {"node-7X", "Xode-7\n", "node-7", "node-7\n\n"}) {
    use({.etc_hostname = old, .etc_hosts = hosts_but_last});
    EXPECT_EQ(0, SetHostName("node-7")) << old;
    expect_applied("node-7");
  }
}

// Written in place: the same file keeps its owner and mode, and a link (or a
// bind mount) keeps pointing where it did.
TEST_F(ApplyName, WritesInPlace) {
  ASSERT_EQ(0, chmod("/etc/hostname", 0600));
  ASSERT_TRUE(sandbox::write_file("/etc/hosts.real", "old\n"));
  ASSERT_EQ(0, unlink("/etc/hosts"));
  ASSERT_EQ(0, symlink("hosts.real", "/etc/hosts"));
  struct stat before;
  ASSERT_EQ(0, stat("/etc/hostname", &before));

  EXPECT_EQ(0, SetHostName("in-place"));
  struct stat after;
  ASSERT_EQ(0, stat("/etc/hostname", &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(0600u, after.st_mode & 07777);
  EXPECT_EQ(hosts_for("in-place"), sandbox::read_file("/etc/hosts.real"));
  struct stat link;
  ASSERT_EQ(0, lstat("/etc/hosts", &link));
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  char target[64] = {};
  EXPECT_EQ(10, readlink("/etc/hosts", target, sizeof target - 1));
  EXPECT_STREQ("hosts.real", target);
}

// Early in a start-up /proc may not be mounted yet: each file is then opened
// by its name in the folder found, and only if it is still the file looked
// at. In a child with a mount namespace of its own, so that /proc stays for
// the rest of the suite.
TEST_F(ApplyName, WritesWithoutProc) {
  ASSERT_EQ(0, unlink("/etc/hosts"));
  ASSERT_EQ(0, symlink("/tmp/hosts-elsewhere", "/etc/hosts"));
  ASSERT_TRUE(sandbox::write_file("/tmp/hosts-elsewhere", "127.0.0.1\tlocalhost\n"));
  const pid_t child = fork();
  if (child == 0) {
    const bool alone = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       umount2("/proc", MNT_DETACH) == 0 && access("/proc/self", F_OK) != 0;
    _exit(!alone ? 2 : SetHostName("no-proc") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "2: /proc could not be unmounted";
  EXPECT_EQ("no-proc\n", sandbox::read_file("/etc/hostname"));
  EXPECT_EQ(hosts_for("no-proc"), sandbox::read_file("/tmp/hosts-elsewhere"));
}

// The owner stays too, where this process may give files away (as root, not
// as an ordinary user mapped to root).
TEST_F(ApplyName, KeepsTheOwner) {
  if (chown("/etc/hostname", 1234, 1235) != 0) GTEST_SKIP() << "no other owner can be set here";
  EXPECT_EQ(0, SetHostName("owned"));
  struct stat st;
  ASSERT_EQ(0, stat("/etc/hostname", &st));
  EXPECT_EQ(1234u, st.st_uid);
  EXPECT_EQ(1235u, st.st_gid);
  EXPECT_EQ("owned\n", sandbox::read_file("/etc/hostname"));
}

// A container's or a read-only root's way: /etc cannot be written, and a
// writable file from elsewhere is bound over each system file. The files
// bound there take the name; nothing is made beside them.
TEST_F(ApplyName, WritesFilesBoundOntoAReadOnlyEtc) {
  ASSERT_TRUE(sandbox::write_file("/tmp/bound-hostname", "a-longer-old-name\n"));
  ASSERT_TRUE(sandbox::write_file("/tmp/bound-hosts", "127.0.0.1\tlocalhost\n"));
  ASSERT_EQ("", sandbox::make_read_only("/etc"));
  ASSERT_EQ(0, mount("/tmp/bound-hostname", "/etc/hostname", nullptr, MS_BIND, nullptr));
  ASSERT_EQ(0, mount("/tmp/bound-hosts", "/etc/hosts", nullptr, MS_BIND, nullptr));
  struct stat before;
  ASSERT_EQ(0, stat("/tmp/bound-hostname", &before));

  EXPECT_EQ(0, SetHostName("bound"));
  EXPECT_EQ("bound\n", sandbox::read_file("/tmp/bound-hostname"));
  EXPECT_EQ(hosts_for("bound"), sandbox::read_file("/tmp/bound-hosts"));
  struct stat after;
  ASSERT_EQ(0, stat("/etc/hostname", &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_dev, after.st_dev);
  EXPECT_EQ("bound", sandbox::kernel_hostname());
  umount2("/etc/hostname", MNT_DETACH);
  umount2("/etc/hosts", MNT_DETACH);
}

// A daemon's umask of 0 must not leave the next start-up's name writable by
// anyone, nor one of 077 make it unreadable: a created file is 0644.
TEST_F(ApplyName, CreatesMissingFiles0644WhateverTheUmask) {
  for (const mode_t mask : {0000, 0027, 0077}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    use({.etc_hostname = std::nullopt, .etc_hosts = std::nullopt});
    const mode_t saved = umask(mask);
    const int result = SetHostName("created");
    umask(saved);
    EXPECT_EQ(0, result);
    expect_applied("created");
    for (const char* path : {"/etc/hostname", "/etc/hosts"}) {
      struct stat st;
      ASSERT_EQ(0, stat(path, &st));
      EXPECT_EQ(0644u, st.st_mode & 07777) << path;
    }
  }
}

}  // namespace
