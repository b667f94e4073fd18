// The replayer of the ARM guest's crash states, on a log written here: which
// disk states it makes from the writes, flushes, FUA writes and marks of a
// log in the kernel's dm-log-writes format, and what it tallies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

constexpr size_t kSector = 512;
constexpr size_t kImageSectors = 6;
constexpr unsigned kFlush = 1, kFua = 2, kMark = 8;
const std::string kReplayer = HOSTNAME_CRASH_STATES;
constexpr char kEmulator[] = HOSTNAME_EMULATOR;

// The replayer's command line, through the emulator in the armhf build.
std::vector<std::string> replayer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kReplayer);
  if (kEmulator[0] != '\0') arguments.insert(arguments.begin(), kEmulator);
  return arguments;
}

struct Entry {
  unsigned long long sector;
  std::string sectors;  // one letter a sector: each sector holds it 512 times
  unsigned flags;
  std::string mark;
};

void put64(std::string& out, unsigned long long value) {
  for (int i = 0; i < 8; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The log: its super block in sector 0, then each entry's sector and data.
std::string write_log(const std::vector<Entry>& entries) {
  std::string log;
  put64(log, 0x6A736677736872ULL);
  put64(log, 1);
  put64(log, entries.size());
  log += std::string("\x00\x02\x00\x00", 4);  // 512-byte sectors
  log.resize(kSector, '\0');
  for (const Entry& e : entries) {
    std::string head;
    put64(head, e.sector);
    put64(head, e.sectors.size());
    put64(head, e.flags);
    put64(head, e.mark.size());
    head += e.mark;
    head.resize(kSector, '\0');
    log += head;
    for (char letter : e.sectors) log += std::string(kSector, letter);
  }
  return log;
}

class CrashStates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ + "/base") << std::string(kImageSectors * kSector, '.');
  }

  // Replays the log; each state's disk as one letter a sector, and what the
  // replayer printed.
  // With returned, each state's disk and call with the calls it holds
  // returned.
  std::set<std::string> replay(const std::vector<Entry>& entries, const std::string& verdict,
                               std::string* printed, bool first_torn = false,
                               std::set<std::string>* returned = nullptr) {
    std::ofstream(dir_ + "/log") << write_log(entries);
    std::vector<std::string> argv = replayer({"run"});
    if (first_torn) argv.push_back("--first-torn");
    for (const char* part : {"/log", "/base", "/out"}) argv.push_back(dir_ + part);
    argv.insert(argv.end(), {"-", "sh", "-c",
                             "cp \"$1/out\" \"$1/state.$CRASH_STATE.$CRASH_STATE_CALL\";"
                             " echo $CRASH_STATE_RETURNED >\"$1/returned.$CRASH_STATE\"; exit " + verdict,
                             "sh", dir_});
    const process::Ran ran = process::run(argv);
    EXPECT_EQ(0, ran.status) << ran.err;
    *printed = ran.out;
    std::set<std::string> states;
    const process::Ran listed = process::run({"sh", "-c", "ls \"$1\" | grep '^state'", "sh", dir_});
    std::istringstream names(listed.out);
    for (std::string name; std::getline(names, name);) {
      std::ifstream in(dir_ + "/" + name);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string letters;
      for (size_t at = 0; at < bytes.size(); at += kSector / 2) letters += bytes[at];
      states.insert(letters + " call " + name.substr(name.rfind('.') + 1));
      if (returned == nullptr) continue;
      const size_t number = name.find('.') + 1;
      std::ifstream returns(dir_ + "/returned." + name.substr(number, name.rfind('.') - number));
      std::string count;
      returns >> count;
      returned->insert(letters + " call " + name.substr(name.rfind('.') + 1) + " returned " + count);
    }
    return states;
  }

  const process::ScratchFolder scratch_{"crash-states-test"};
  const std::string& dir_ = scratch_.path();
};

// Two writes, a flush, a write of two sectors, a flush with data, the end;
// then a write that comes after the calls. Each sector shows as two letters
// (its halves): a torn write tears at a whole sector.
const std::vector<Entry> kLog = {
    {0, "", kMark, "call"}, {0, "A", 0, ""}, {1, "B", 0, ""}, {0, "", kFlush, ""},
    {2, "CC", 0, ""},       {3, "D", kFlush | kFua, ""},     {0, "", kMark, "end"},
    {4, "E", 0, ""},
};

TEST_F(CrashStates, AreEverySubsetOfAnEpochItsTornWritesAndTheEnd) {
  std::string printed;
  const std::set<std::string> states = replay(kLog, "0", &printed);
  // The flush's own data comes only with the epoch before it; the write
  // after the end never; the whole first epoch, which the second starts
  // from, is one state.
  const std::set<std::string> expected = {
      "............ call 1", "AA.......... call 1", "..BB........ call 1",
      "AABB........ call 1", "AABBCC...... call 1", "AABBCCCC.... call 1",
      "AABBCCDD.... call 1",
  };
  EXPECT_EQ(expected, states);
  EXPECT_EQ("states 7, torn 0, stray 0, unmountable 0, repaired 0, own 0, lost 0, failed 0, with a torn write 1\n",
            printed);
}

TEST_F(CrashStates, TalliesTheChecksAndStopsAtTheFirstTornWhenAsked) {
  std::string printed;
  replay(kLog, "1", &printed, true);
  EXPECT_EQ("states 1, torn 1, stray 0, unmountable 0, repaired 0, own 0, lost 0, failed 0, with a torn write 0\n",
            printed);
}

TEST_F(CrashStates, CountsTheCallsBegunByEachStatesLastWrite) {
  std::string printed;
  const std::set<std::string> states =
      replay({{0, "", kMark, "call"}, {0, "A", kFua, ""}, {0, "", kMark, "call"}, {1, "B", kFua, ""},
              {0, "", kMark, "end"}},
             "0", &printed);
  const std::set<std::string> expected = {"............ call 1", "AA.......... call 1",
                                          "AABB........ call 2"};
  EXPECT_EQ(expected, states);
}

// A state that lacks nothing logged before a call's mark "returned" is one
// after that call's return; the same disk inside the call is judged too.
TEST_F(CrashStates, CountsTheCallsReturnedBeforeEveryWriteAStateLacks) {
  std::string printed;
  std::set<std::string> states;
  // The call rewrites sector 0 as it was, returns, and a write after its
  // return waits for the next flush: the disk without either is the same
  // as the one with the rewrite alone, under two promises, and both are
  // judged.
  replay({{0, "", kMark, "call"}, {0, ".", 0, ""}, {0, "", kMark, "returned"}, {1, "B", 0, ""},
          {0, "", kFlush, ""}, {0, "", kMark, "end"}},
         "0", &printed, false, &states);
  const std::set<std::string> expected = {
      "............ call 1 returned 0", "............ call 1 returned 1",
      "..BB........ call 1 returned 0", "..BB........ call 1 returned 1"};
  EXPECT_EQ(expected, states);
}

TEST_F(CrashStates, RefusesALogWithoutACallOrItsEndOrNotALog) {
  for (const std::string& log : {write_log({{0, "A", 0, ""}, {0, "", kMark, "end"}}),
                                 write_log({{0, "", kMark, "call"}, {0, "A", kFua, ""}}), std::string(kSector, 'x')}) {
    std::ofstream(dir_ + "/log") << log;
    const process::Ran ran =
        process::run(replayer({"run", dir_ + "/log", dir_ + "/base", dir_ + "/out", "-", "true"}));
    EXPECT_EQ(2, ran.status);
    EXPECT_NE(std::string::npos, ran.err.find("crash-states: ")) << ran.err;
  }
}

}  // namespace
