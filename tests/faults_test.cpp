// The device in trouble: full or read-only storage, a missing or strange
// interface, no descriptors left, no right to set the name, a kernel name too
// long for the buffer, a broken configuration file or folder, a broken hook.
// One table: each row puts one fault in front of one exported function and
// states the exact result, output, messages and changed files. After every
// call nothing the library opened is left open or mapped, and no temporary
// configuration file is left behind.
#include "hostname.h"

#include "faults.h"
#include "fixture.h"
#include "process.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using diag::kCritical;
using diag::message;
using sandbox::kDefaultName;
using namespace faults;
using namespace messages;

struct Case {
  const Fault* fault;
  const Call* call;
  int result;
  const char* output;  // null: the call hands back nothing to compare
  std::vector<diag::Expected> log;
  Changes changes;
  // What the call printed on standard output.
  const char* printed = "";
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.fault->name << " " << row.call->name; }

const std::vector<Case> kMatrix = {
    // Full storage. The system files are rewritten in place, so a full device
    // still takes a name over an existing file; a file that has to be created
    // fails, and the configuration (written beside and renamed) keeps its old
    // contents.
    {&kFullHostnameFile, &kSetHostName, ENOSPC, nullptr, {write_failed("/etc/hostname")}, nothing()},
    {&kFullHostnameFile, &kSetDefaultHostName, ENOSPC, nullptr,
     {write_failed("/etc/hostname"), default_failed(ENOSPC)}, nothing()},
    {&kFullHostnameFile, &kSetHostNameConf, -1, nullptr, {write_failed("/etc/hostname")}, nothing()},
    {&kFullHostsFile, &kSetHostName, ENOSPC, nullptr, {write_failed("/etc/hosts")},
     first_file(kNewName)},
    {&kFullHostsFile, &kSetDefaultConf, -1, nullptr,
     {write_failed("/etc/hosts"), default_failed(ENOSPC)}, first_file(kDefaultName)},
    {&kFullEtc, &kSetHostName, 0, nullptr, {}, applied(kNewName)},
    {&kFullEtcWithoutHostname, &kSetHostName, ENOSPC, nullptr, {write_failed("/etc/hostname")},
     {""}},
    {&kFullConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kFullConf, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},

    // A write that the system refuses part-way ("rena" of "renamed-1\n" over
    // "sandbox\n"): the old bytes are written back, so the file holds its
    // old text whole; the configuration is written beside and keeps its old
    // contents whole.
    {&kWritesCutShort, &kSetHostName, EFBIG, nullptr, {write_failed("/etc/hostname")}, nothing()},
    {&kConfWriteCutShort, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},

    // A write that reaches the file but not storage, or whose close fails: the
    // failure is reported and the call stops there. The system file holds
    // what was taken so far: its old text with the empty lines it grew by
    // when the force after the growth failed, the new text with the empty
    // lines it was padded with when the cut failed; the configuration is
    // never renamed into place. An entry that cannot be set would write the
    // old flag back: it fails as a write does, and nothing is written.
    {&kFsyncFailsOnHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     {padded_to(std::string(sandbox::kWorldHostname) + "\n", std::string(kNewName) + "\n")}},
    {&kFsyncFailsOnLongHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     {padded_to(std::string(kNewName) + "\n", kLongOldHostname)}},
    {&kCutFailsOnHostname, &kSetHostName, EIO, nullptr, {write_failed("/etc/hostname")},
     {padded_to(std::string(kNewName) + "\n", kLongOldHostname)}},
    {&kCloseFailsOnHosts, &kSetHostName, EIO, nullptr, {write_failed("/etc/hosts")},
     both_files(kNewName)},
    {&kFsyncFailsOnConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kFcloseFailsOnConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kEntryCannotBeSet, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},

    // Read-only storage.
    {&kReadOnlyHostnameFile, &kSetHostName, EROFS, nullptr, {open_failed("/etc/hostname")},
     nothing()},
    {&kReadOnlyHostsFile, &kSetHostName, EROFS, nullptr, {open_failed("/etc/hosts")},
     first_file(kNewName)},
    {&kReadOnlyEtc, &kSetDefaultHostName, EROFS, nullptr,
     {open_failed("/etc/hostname"), default_failed(EROFS)}, nothing()},
    {&kReadOnlyConf, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kReadOnlyConf, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},

    // A folder where a system file belongs.
    {&kHostnameFileIsAFolder, &kSetHostName, EISDIR, nullptr, {open_failed("/etc/hostname")},
     nothing()},
    {&kHostsFileIsAFolder, &kSetHostName, EISDIR, nullptr, {open_failed("/etc/hosts")},
     first_file(kNewName)},

    // The interface. One without a hardware address reads as zeros.
    {&kNoEth0, &kGetMACAddr, -1, kUntouched, {no_interface()}, nothing()},
    {&kNoEth0, &kSetDefaultHostName, -1, nullptr, {no_interface(), no_address()}, nothing()},
    {&kNoEth0, &kSetDefaultConf, -1, nullptr, {no_interface(), no_address()}, nothing()},
    {&kNoEth0, &kSetHostNameConf, 0, nullptr, {}, applied_and_recorded(kNewName, 0)},
    {&kEth0WithoutAddress, &kGetMACAddr, 0, "000000000000", {}, nothing()},
    {&kEth0WithoutAddress, &kSetDefaultHostName, 0, nullptr, {}, applied("host-000000000000")},

    // No descriptor left: every call that opens something fails cleanly;
    // GetHostNameConf reports an unloadable file on standard output only.
    {&kNoDescriptors, &kGetMACAddr, -1, kUntouched, {no_socket()}, nothing()},
    {&kNoDescriptors, &kSetHostName, EMFILE, nullptr, {open_failed("/etc/hostname")}, nothing()},
    {&kNoDescriptors, &kSetDefaultHostName, -1, nullptr, {no_socket(), no_address()}, nothing()},
    {&kNoDescriptors, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kNoDescriptors, &kSetHostNameConf, -1, nullptr, {open_failed("/etc/hostname")}, nothing()},
    {&kNoDescriptors, &kGetHostName, 0, "sandbox", {}, nothing()},
    {&kNoDescriptors, &kStripMACAddress, 12, "001a2b3c4d5e", {}, nothing()},

    // No right to set the name: the kernel refuses after both files.
    {&kNoCapSysAdmin, &kSetHostName, EPERM, nullptr, {kernel_refused()}, both_files(kNewName)},
    {&kNoCapSysAdmin, &kSetDefaultHostName, EPERM, nullptr,
     {kernel_refused(), default_failed(EPERM)}, both_files(kDefaultName)},
    {&kNoCapSysAdmin, &kSetHostNameConf, -1, nullptr, {kernel_refused()}, both_files(kNewName)},

    // A kernel name of 64 characters cannot be read into a buffer, but a new
    // name can still be applied over it.
    {&kLongKernelName, &kGetHostName, ENAMETOOLONG, "", {name_unreadable()}, nothing()},
    {&kLongKernelName, &kGetRequestedHostName, ENAMETOOLONG, "", {name_unreadable()}, nothing()},
    {&kLongKernelName, &kSetDefaultHostName, ENAMETOOLONG, nullptr,
     {name_unreadable(), default_without_name()}, nothing()},
    {&kLongKernelName, &kGetHostNameConf, -1, " -7", {name_unreadable()}, nothing()},
    {&kLongKernelName, &kSetDefaultConf, -1, nullptr, {name_unreadable(), default_without_name()},
     nothing()},
    {&kLongKernelName, &kSetHostName, 0, nullptr, {}, applied(kNewName)},

    // The configuration file.
    {&kActiveConfMissing, &kGetHostNameConf, 0, "sandbox 0", {configured(0)}, nothing()},
    {&kActiveConfMissing, &kSetHostNameConf, 0, nullptr, {}, applied_and_recorded(kNewName, 0)},
    {&kNoConf, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kNoConf, &kSetHostNameConf, -1, nullptr, {conf_unloadable()}, applied(kNewName)},
    {&kEmptyConf, &kGetHostNameConf, -1, "sandbox -7", {no_section()}, nothing()},
    {&kEmptyConf, &kSetHostNameConf, -1, nullptr, {no_section()}, applied(kNewName)},
    {&kSectionlessConf, &kGetHostNameConf, -1, "sandbox -7", {no_section()}, nothing()},
    {&kSectionlessConf, &kSetHostNameConf, -1, nullptr, {no_section()}, applied(kNewName)},
    {&kBinaryConf, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kBinaryConf, &kSetHostNameConf, -1, nullptr, {conf_unloadable()}, applied(kNewName)},
    {&kHugeConf, &kGetHostNameConf, 0, "sandbox 0", {configured(0)}, nothing()},
    {&kHugeConf, &kSetDefaultConf, 0, nullptr, {}, applied_and_recorded(kDefaultName, 1)},
    {&kUnreadableConf, &kGetHostNameConf, -1, "sandbox -7", {}, nothing(), kUnloadable},
    {&kUnreadableConf, &kSetHostNameConf, -1, nullptr, {conf_unloadable()}, applied(kNewName)},

    // The configuration folder: the default file is read, nothing can be
    // written.
    {&kConfFolderMissing, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},
    {&kConfFolderMissing, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},
    {&kConfFolderIsAFile, &kGetHostNameConf, 0, "sandbox 1", {configured(1)}, nothing()},
    {&kConfFolderIsAFile, &kSetHostNameConf, -1, nullptr, {not_dumped()}, applied(kNewName)},

    // The hook library.
    {&kHookNotALibrary, &kSetDefaultHostName, 0, nullptr, {}, applied(kDefaultName)},
    {&kHookNotALibrary, &kSetDefaultConf, 0, nullptr, {}, applied_and_recorded(kDefaultName, 1)},
    {&kHookWritesEmpty, &kSetDefaultHostName, EINVAL, nullptr,
     {invalid_name(), default_failed(EINVAL)}, nothing()},
    {&kHookWritesEmpty, &kSetDefaultConf, -1, nullptr, {invalid_name(), default_failed(EINVAL)},
     nothing()},
    {&kHookFillsBuffer, &kSetDefaultHostName, 0, nullptr, {}, applied(kFilled)},
};

class FaultMatrix : public SandboxTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Whatever a row did to this process and to the sandbox's root is undone,
  // also when it stopped half-way.
  void TearDown() override { faults::undo(); }
};

TEST_P(FaultMatrix, StaysContained) {
  const Case& row = GetParam();
  use(row.fault->world);
  if (row.fault->prepare) {
    const std::string error = row.fault->prepare();
    if (error.rfind("skip: ", 0) == 0) GTEST_SKIP() << error;
    ASSERT_EQ("", error);
  }
  const sandbox::Snapshot before = sandbox::snapshot();
  int descriptors = 0, descriptors_after = 0, result = 0;
  std::string imposed, output;
  const std::string printed = process::capture(STDOUT_FILENO, [&] {
    descriptors = sandbox::open_descriptors();
    diag::clear();
    imposed = row.fault->impose ? row.fault->impose() : "";
    if (imposed.empty()) result = row.call->invoke(output);
    if (row.fault->lift) row.fault->lift();
    descriptors_after = sandbox::open_descriptors();
  });
  ASSERT_EQ("", imposed);

  EXPECT_EQ(row.result, result);
  if (row.output) {
    EXPECT_EQ(row.output, output);
  }
  EXPECT_TRUE(diag::matches(row.log));
  EXPECT_EQ(row.printed, printed);
  EXPECT_EQ(expected_after(before, row.changes), sandbox::snapshot());
  EXPECT_EQ(descriptors, descriptors_after);
  EXPECT_FALSE(sandbox::is_mapped(sandbox::kHookPath));
  EXPECT_EQ(std::vector<std::string>(), sandbox::conf_leftovers());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kMatrix),
                         [](const auto& info) {
                           return std::string(info.param.fault->name) + "_" +
                                  info.param.call->name;
                         });

using ConfigurationWrite = SandboxTest;

// Disabled: known faults of the INI writer, reported and left to its owners;
// run them with --gtest_also_run_disabled_tests. It neither quotes nor
// escapes, so some files it loads it writes back unreadable or changed, and
// SetHostNameConf, which returned 0, has recorded nothing a reader finds:
// - a section named like an entry of another ("[a]" and "[a:]") comes back as
//   an entry without a name ("   = "), which does not parse, so every later
//   call on the configuration fails until the file is replaced;
// - an entry whose name begins with "[" and whose value ends with "]" comes
//   back as a section, and the flag written after it lands in that section.
TEST_F(ConfigurationWrite, DISABLED_ReadsBackWhatItRecorded) {
  for (const char* conf : {"[a]\n[a:]\n", "[a]\n[b = \"c]\"\n"}) {
    use(with_conf(conf));
    ASSERT_EQ(0, SetHostNameConf(kNewName, 3)) << conf;
    char name[HOSTNAME_BUF_SIZE];
    int use_default = -1;
    EXPECT_EQ(0, GetHostNameConf(name, &use_default)) << conf << sandbox::read_file(sandbox::kActiveConf);
    EXPECT_EQ(3, use_default) << conf << sandbox::read_file(sandbox::kActiveConf);
  }
}

// A section named like the entry the library reads ("[a]", then
// "[a:use_default]") is an entry without a value: it counts as missing.
// iniparser's own integer lookup reads through a null pointer there and would
// kill the calling process.
TEST_F(ConfigurationWrite, ReadingSurvivesASectionNamedLikeTheFlag) {
  use(with_conf("[a]\n[a:use_default]\n"));
  char name[HOSTNAME_BUF_SIZE];
  int use_default = -1;
  EXPECT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_EQ(1, use_default);
  EXPECT_LOG(message(kCritical, "Configuration %s is not found\n", "use_default"));
}

}  // namespace
