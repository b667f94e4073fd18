// What forcing the system files to storage costs: the library against the
// plain way of writing them (truncate, write, fsync), counted from a trace
// (strace) of one SetHostName of each. Where the text changes length the
// library may force each file once more than the plain writer (the growth or
// the cut needs its own step on storage); where it keeps its length, not once
// more. Every call that forces anything to storage counts, and one that is
// not tied to a file (sync, syncfs) fails the test. Each row prints its
// counts, the table that docs/performance.md shows. The configuration's
// write, where the file system renames atomically, forces the writer's own
// file and then /conf, once each, as the direct rename writer does: nothing
// more (the second force of the renamed file is FAT's own, and FAT writes in
// place).
#include "fixture.h"
#include "hostname.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kDriver[] = HOSTNAME_FSYNC_DRIVER;
// What runs a program of the build on this machine: nothing natively, the
// emulator for another architecture.
constexpr char kEmulator[] = HOSTNAME_EMULATOR;
constexpr char kTrace[] = "/tmp/fsync-trace";
constexpr const char* kFiles[] = {"/etc/hostname", "/etc/hosts"};

// Per file, the calls that forced it to storage; "" for those tied to none.
using Counts = std::map<std::string, int>;

Counts count_syncs(const std::string& trace) {
  // "PID fsync(3</etc/hostname>) = 0", or "PID sync() = 0".
  static const std::regex kLine(R"(^\d+\s+(\w*sync\w*)\((?:\d+<([^>]*)>)?.*\)\s+=\s+0$)");
  Counts counts;
  std::istringstream lines(trace);
  std::smatch match;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, match, kLine)) ++counts[match[2]];
  return counts;
}

// The trace of one fsync-driver command in the current world.
Counts traced_driver(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"strace", "-f", "-y", "-qq", "-o", kTrace,
                                      "-e", "trace=/sync", "--"};
  if (kEmulator[0] != '\0') command.push_back(kEmulator);
  command.push_back(kDriver);
  command.insert(command.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(0, sandbox::run(command)) << arguments[0];
  return count_syncs(sandbox::read_file(kTrace));
}

struct Row {
  const char* name;
  const char* old_name;
  const char* new_name;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"Growth", "a", "a-name-of-twenty-seven-byte"},
    {"Cut", "a-name-of-twenty-seven-byte", "a"},
    {"SameLength", "node-7", "node-8"},
};

class FsyncCount : public SandboxTest, public ::testing::WithParamInterface<Row> {
 protected:
  // The row's old name in a fresh world, then one application of the new
  // one by the writer ("library" or "plain"), traced.
  Counts traced(const std::string& writer) {
    sandbox::World world;
    world.hostname = GetParam().old_name;
    world.etc_hostname = world.hostname + "\n";
    world.etc_hosts = sandbox::hosts_for(world.hostname);
    use(world);
    const Counts counts = traced_driver({writer, GetParam().new_name});
    expect_applied(GetParam().new_name);
    return counts;
  }
};

TEST_P(FsyncCount, AtMostOneMorePerFileWhereTheLengthChanges) {
  const Row& row = GetParam();
  const Counts library = traced("library");
  const Counts plain = traced("plain");
  const bool length_changes = strlen(row.old_name) != strlen(row.new_name);
  for (const char* file : kFiles) {
    const int own = library.count(file) ? library.at(file) : 0;
    const int plain_count = plain.count(file) ? plain.at(file) : 0;
    printf("fsyncs: %-11s %-14s library %d, plain %d\n", row.name, file, own, plain_count);
    EXPECT_EQ(1, plain_count) << "the plain writer forces " << file << " once";
    EXPECT_LE(own, plain_count + (length_changes ? 1 : 0)) << file;
  }
  EXPECT_EQ(0u, library.count("")) << "a call that forces more than one file";
  for (const auto& [file, count] : library)
    EXPECT_TRUE(file == kFiles[0] || file == kFiles[1]) << file << " forced " << count << " times";
}

INSTANTIATE_TEST_SUITE_P(Rows, FsyncCount, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer's own file in /conf: "hostname.conf." and eight hexadecimal digits.
bool is_own_conf_file(const std::string& path) {
  static const std::regex kOwnFile(R"(/conf/hostname\.conf\.[0-9a-f]{8})");
  return std::regex_match(path, kOwnFile);
}

using ConfFsyncCount = SandboxTest;

// The name in force already, so that only the configuration is written.
TEST_F(ConfFsyncCount, TheOwnFileThenTheFolderOnce) {
  use(sandbox::World());
  const Counts counts = traced_driver({"conf", sandbox::kWorldHostname, "3"});
  char name[HOSTNAME_BUF_SIZE];
  int use_default = 0;
  ASSERT_EQ(0, GetHostNameConf(name, &use_default));
  EXPECT_EQ(3, use_default);
  int own = 0, folder = 0;
  for (const auto& [path, count] : counts) {
    if (is_own_conf_file(path)) {
      own += count;
    } else if (path == "/conf") {
      folder += count;
    } else {
      ADD_FAILURE() << (path.empty() ? "a call tied to no file" : path) << " forced " << count
                    << " times";
    }
  }
  printf("fsyncs: %-11s %-14s library %d, rename writer 1\n", "Conf", "own file", own);
  printf("fsyncs: %-11s %-14s library %d, rename writer 1\n", "Conf", "/conf", folder);
  EXPECT_EQ(1, own) << "the writer's own file, before its rename";
  EXPECT_EQ(1, folder) << "/conf, after the rename";
}

}  // namespace
