// The replayer of the ARM guest's crash states, on logs written here: which
// disk states it makes from the writes, flushes, FUA writes, discards and
// marks of a log in the kernel's dm-log-writes format, the promise each
// state is judged under, and what it tallies. (The ARM guest checks the
// same replayer against logs the kernel wrote: scripts/crash-model.sh.)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "verdicts.h"

namespace {

constexpr size_t kSector = 512;
constexpr unsigned kFlush = 1, kFua = 2, kDiscard = 4, kMark = 8;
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
  std::string head = "";  // bytes in place of the first sector's first letters
};

Entry write(unsigned long long sector, std::string letters, unsigned flags = 0) {
  return {sector, std::move(letters), flags, ""};
}
Entry flush() { return {0, "", kFlush, ""}; }
Entry discard(unsigned long long sector, size_t sectors) {
  return {sector, std::string(sectors, '\0'), kDiscard, ""};
}
Entry mark(std::string name) { return {0, "", kMark, std::move(name)}; }

void put64(std::string& out, unsigned long long value) {
  for (int i = 0; i < 8; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The log: its super block in sector 0, then each entry's sector and data
// (a discard has none, a mark's name lies in its entry's sector).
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
    if (e.flags & kDiscard) continue;
    for (size_t at = 0; at < e.sectors.size(); at++)
      log += (at == 0 ? e.head : "") + std::string(kSector - (at == 0 ? e.head.size() : 0), e.sectors[at]);
  }
  return log;
}

// A state as the check saw it: the disk, one letter a sector ("0" for
// zeros), and its promise: "call C returned R".
struct Replayed {
  std::set<std::string> states;                // "LETTERS call C returned R"
  std::map<std::string, std::string> epoch_of;  // by state: its epoch
  std::string printed;
  int status;
  std::string err;
};

class CrashStates : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // Replays the log over a disk of the given sectors of '.', each check
  // exiting with verdict.
  Replayed replay(const std::vector<Entry>& entries, size_t disk_sectors, int verdict = VERDICT_SOUND,
                  std::vector<std::string> options = {}) {
    std::ofstream(dir_ + "/base") << std::string(disk_sectors * kSector, '.');
    std::ofstream(dir_ + "/log") << write_log(entries);
    std::vector<std::string> argv = replayer({"run"});
    argv.insert(argv.end(), options.begin(), options.end());
    for (const char* part : {"/log", "/base", "/out"}) argv.push_back(dir_ + part);
    argv.insert(argv.end(),
                {"-", "sh", "-c",
                 "cp \"$1/out\" \"$1/state.$CRASH_STATE\"; echo \"call $CRASH_STATE_CALL returned "
                 "$CRASH_STATE_RETURNED $CRASH_STATE_EPOCH\" >\"$1/promise.$CRASH_STATE\"; exit " +
                     std::to_string(verdict),
                 "sh", dir_});
    const process::Ran ran = process::run(argv);
    Replayed replayed{{}, {}, ran.out, ran.status, ran.err};
    for (int n = 0;; n++) {
      std::ifstream disk(dir_ + "/state." + std::to_string(n)), promise(dir_ + "/promise." + std::to_string(n));
      if (!disk) break;
      const std::string bytes((std::istreambuf_iterator<char>(disk)), std::istreambuf_iterator<char>());
      std::string letters;
      for (size_t at = kSector - 1; at < bytes.size(); at += kSector) letters += bytes[at] == '\0' ? '0' : bytes[at];
      std::string call, calls, returned, returns, epoch;
      promise >> call >> calls >> returned >> returns >> epoch;
      const std::string state = letters + " call " + calls + " returned " + returns;
      EXPECT_TRUE(replayed.states.insert(state).second) << "checked twice: " << state;
      replayed.epoch_of[state] = epoch;
    }
    process::run({"sh", "-c", "rm -f \"$1\"/state.* \"$1\"/promise.*", "sh", dir_});
    return replayed;
  }

  const process::ScratchFolder scratch_{"crash-states-test"};
  const std::string& dir_ = scratch_.path();
};

// The tally's counts, then the model's coverage.
std::string tally(const std::string& counts, const std::string& coverage) {
  return "states " + counts + ", with a torn write " + coverage + "\n";
}

// Every subset of an epoch; a flush's own data only with every write before
// it, and torn in each contiguous run of its sectors; the final state.
TEST_F(CrashStates, AreEverySubsetEachTornRunAndTheEnd) {
  const Replayed r = replay({mark("call"), write(0, "A"), write(1, "B"), write(2, "C"), flush(),
                             write(6, "E"), write(3, "XYZ", kFlush | kFua), mark("end"), write(7, "L")},
                            8);
  ASSERT_EQ(0, r.status) << r.err;
  std::set<std::string> expected;
  for (const char* disk : {"........", "A.......", ".B......", "..C.....", "AB......", "A.C.....", ".BC.....",
                           "ABC.....", "ABC...E.", "ABCX..E.", "ABCXY.E.", "ABC.Y.E.", "ABC.YZE.", "ABC..ZE.",
                           "ABCXYZE."})
    expected.insert(std::string(disk) + " call 1 returned 0");
  EXPECT_EQ(expected, r.states);
  EXPECT_EQ("1", r.epoch_of.at("AB...... call 1 returned 0"));
  EXPECT_EQ("2", r.epoch_of.at("ABC.Y.E. call 1 returned 0"));
  EXPECT_EQ(tally("15, torn 0, stray 0, unmountable 0, repaired 0, own 0, lost 0, failed 0",
                  "5, places of a tear 4, unit of a tear 512, subset bound 12, epochs 2, sampled 0, largest epoch 3, "
                  "journal writes taken as one 0, subsets made 10, possible 10"),
            r.printed);
}

// A storage that writes a unit whole tears a write only at the unit's
// boundaries, counted from the disk's start: a write within one unit not at
// all, one that starts inside a unit first at that unit's end.
TEST_F(CrashStates, TearAWriteOnlyAtTheBoundariesOfTheUnitWrittenWhole) {
  const std::vector<Entry> log = {mark("call"), write(0, "AAAAAAAA", kFua), write(12, "BBBBBBBBBBBB", kFua),
                                  mark("end")};
  const Replayed r = replay(log, 24, VERDICT_SOUND, {"--tear-unit", "4096"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string none(8, '.'), a(8, 'A');
  const std::set<std::string> expected = {
      none + std::string(16, '.') + " call 1 returned 0",
      a + std::string(16, '.') + " call 1 returned 0",
      a + "...." + "BBBB" + std::string(8, '.') + " call 1 returned 0",
      a + "........" + std::string(8, 'B') + " call 1 returned 0",
      a + "...." + std::string(12, 'B') + " call 1 returned 0",
  };
  EXPECT_EQ(expected, r.states);
  EXPECT_NE(std::string::npos, r.printed.find(", with a torn write 2, places of a tear 4, unit of a tear 4096, "))
      << r.printed;
  for (const char* unit : {"256", "1000", "0"})
    EXPECT_EQ(2, replay(log, 24, VERDICT_SOUND, {"--tear-unit", unit}).status) << unit;
}

// The journal's blocks of an epoch without a commit block or the journal's
// super block count for nothing until a later commit: one member of the
// epoch's sets, all or none, and never torn. A write that reaches past the
// journal is a member alone; an epoch whose plain writes hold a commit (its
// magic and kind, big-endian) or the journal's super block has every write
// a member alone.
TEST_F(CrashStates, TakeTheJournalsBlocksWaitingOnACommitAllOrNone) {
  const std::string commit("\xc0\x3b\x39\x98\0\0\0\x02", 8), super("\xc0\x3b\x39\x98\0\0\0\x04", 8);
  const auto log = [](const std::string& head) {
    Entry second = write(10, "KK");
    second.head = head;
    return std::vector<Entry>{mark("call"), write(0, "D"), write(8, "JJ"), second, write(15, "XX"), flush(),
                              mark("end")};
  };
  const Replayed waiting = replay(log(""), 17, VERDICT_SOUND, {"--journal", "8-9,10-15"});
  ASSERT_EQ(0, waiting.status) << waiting.err;
  // Every set of the three members, and the write past the journal torn
  // after all before it; the journal's writes not torn.
  std::set<std::string> expected = {"D.......JJKK...X. call 1 returned 0", "D.......JJKK....X call 1 returned 0"};
  for (const char* d : {".", "D"})
    for (const char* j : {"....", "JJKK"})
      for (const char* x : {"..", "XX"})
        expected.insert(std::string(d) + "......." + j + "..." + x + " call 1 returned 0");
  EXPECT_EQ(expected, waiting.states);
  EXPECT_NE(std::string::npos, waiting.printed.find(", largest epoch 3, journal writes taken as one 2, "))
      << waiting.printed;
  for (const std::string& head : {commit, super}) {
    const Replayed decided = replay(log(head), 17, VERDICT_SOUND, {"--journal", "8-15"});
    ASSERT_EQ(0, decided.status) << decided.err;
    EXPECT_EQ(1u, decided.states.count("........JJ....... call 1 returned 0")) << "each journal write alone";
    EXPECT_NE(std::string::npos, decided.printed.find(", largest epoch 4, journal writes taken as one 0, "))
        << decided.printed;
  }
  for (const char* ranges : {"8", "9-8", "8-15,", "x"})
    EXPECT_EQ(2, replay(log(""), 17, VERDICT_SOUND, {"--journal", ranges}).status) << ranges;
}

// dm logs a write with a preflush as an empty flush and then the data with
// FUA alone, the moment it completes: ahead of plain writes that completed
// while it was under way and wait for the next flush. In log order those
// come only with the FUA write; with --fua-alone a disk may keep them
// without it. After a call's "returned" mark a state that holds everything
// logged before it is judged as after that call.
TEST_F(CrashStates, KeepWritesLoggedAfterAFuaWriteInLogOrderOrWithoutIt) {
  const std::vector<Entry> log = {mark("call"), write(0, "A"), flush(), write(1, "X", kFua), mark("returned"),
                                  mark("call"), write(2, "B"),  write(3, "C"), flush(), mark("end")};
  const Replayed alone = replay(log, 4, VERDICT_SOUND, {"--fua-alone"});
  ASSERT_EQ(0, alone.status) << alone.err;
  const std::set<std::string> without_it = {
      ".... call 1 returned 0", "A... call 1 returned 0", "AX.. call 1 returned 1",
      "A.B. call 2 returned 0", "A..C call 2 returned 0", "A.BC call 2 returned 0",
      "AXB. call 2 returned 1", "AX.C call 2 returned 1", "AXBC call 2 returned 1",
  };
  EXPECT_EQ(without_it, alone.states);
  const std::set<std::string> in_order = {
      ".... call 1 returned 0", "A... call 1 returned 0", "AX.. call 1 returned 1",
      "AXB. call 2 returned 1", "AX.C call 2 returned 1", "AXBC call 2 returned 1",
  };
  EXPECT_EQ(in_order, replay(log, 4).states);
}

// The same disk under two promises is judged under both: a call that
// writes back what the disk holds already.
TEST_F(CrashStates, JudgeOneDiskUnderEachPromise) {
  const Replayed r = replay({mark("call"), write(0, "A"), flush(), mark("returned"), mark("call"),
                             write(0, "A", kFua), mark("returned"), mark("end")},
                            2);
  ASSERT_EQ(0, r.status) << r.err;
  const std::set<std::string> expected = {".. call 1 returned 0", "A. call 1 returned 1",
                                          "A. call 2 returned 2"};
  EXPECT_EQ(expected, r.states);
}

// A state that lacks nothing logged before a call's mark "returned" is one
// after that call's return: the call rewrites sector 0 as it was, returns,
// and a write after its return waits for the next flush, so the disk
// without either is the same as the one with the rewrite alone, judged
// under both promises.
TEST_F(CrashStates, CountTheCallsReturnedBeforeEveryWriteAStateLacks) {
  const Replayed r =
      replay({mark("call"), write(0, "."), mark("returned"), write(1, "B"), flush(), mark("end")}, 2);
  ASSERT_EQ(0, r.status) << r.err;
  const std::set<std::string> expected = {".. call 1 returned 0", ".. call 1 returned 1", ".B call 1 returned 0",
                                          ".B call 1 returned 1"};
  EXPECT_EQ(expected, r.states);
}

// A discard leaves zeros, whole or in part.
TEST_F(CrashStates, DiscardLeavesZeros) {
  const Replayed r = replay({mark("call"), write(0, "AB"), flush(), discard(0, 2), flush(), mark("end")}, 3);
  ASSERT_EQ(0, r.status) << r.err;
  const std::set<std::string> expected = {"... call 1 returned 0", "A.. call 1 returned 0",
                                          ".B. call 1 returned 0", "AB. call 1 returned 0",
                                          "0B. call 1 returned 0", "A0. call 1 returned 0",
                                          "00. call 1 returned 0"};
  EXPECT_EQ(expected, r.states);
}

// An epoch of up to the bound: every subset, which neither prefixes, sets
// missing one write nor samples reach; past it: every prefix, every set
// missing one write and the samples.
TEST_F(CrashStates, SampleAnEpochPastTheBoundAndCoverTheOthersWhole) {
  const std::string letters = "ABCDEFGHIJKLM";
  std::vector<Entry> small = {mark("call")};
  for (size_t w = 0; w < 6; w++) small.push_back(write(w, letters.substr(w, 1)));
  small.insert(small.end(), {flush(), mark("end")});
  const Replayed whole = replay(small, 6);
  ASSERT_EQ(0, whole.status) << whole.err;
  EXPECT_EQ(64u, whole.states.size());

  std::vector<Entry> large = {mark("call")};
  for (size_t w = 0; w < letters.size(); w++) large.push_back(write(w, letters.substr(w, 1)));
  large.insert(large.end(), {flush(), mark("end")});
  const Replayed sampled = replay(large, letters.size());
  ASSERT_EQ(0, sampled.status) << sampled.err;
  size_t others = 0;
  for (size_t k = 0; k <= letters.size(); k++) {
    const std::string prefix = letters.substr(0, k) + std::string(letters.size() - k, '.');
    EXPECT_EQ(1u, sampled.states.count(prefix + " call 1 returned 0")) << prefix;
    std::string missing = letters;
    missing[k % letters.size()] = '.';
    EXPECT_EQ(1u, sampled.states.count(missing + " call 1 returned 0")) << missing;
  }
  for (const std::string& state : sampled.states) {
    const std::string disk = state.substr(0, letters.size());
    const size_t holes = static_cast<size_t>(std::count(disk.begin(), disk.end(), '.'));
    const bool prefix = disk.find('.') == std::string::npos || disk.find_first_not_of('.', disk.find('.')) ==
                                                                    std::string::npos;
    others += !prefix && holes != 1;
  }
  EXPECT_EQ(32u, others);
  EXPECT_EQ(tally("58, torn 0, stray 0, unmountable 0, repaired 0, own 0, lost 0, failed 0",
                  "0, places of a tear 4, unit of a tear 512, subset bound 12, epochs 1, sampled 1, largest epoch 13, "
                  "journal writes taken as one 0, subsets made 58, possible 8192"),
            sampled.printed);
}

// Each verdict counted under its name; --first-torn stops at the first
// torn or lost state; a check that exits with no verdict fails the run.
TEST_F(CrashStates, TallyEachVerdictAndStopAtTheFirstTornWhenAsked) {
  const std::vector<Entry> log = {mark("call"), write(0, "AB"), flush(), mark("end")};
  const char* names[] = {nullptr, "torn", "stray", "unmountable", "repaired", "own", "lost", "failed"};
  for (int verdict = VERDICT_TORN; verdict < VERDICTS; verdict++) {
    const Replayed r = replay(log, 2, verdict);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.printed.find(std::string(", ") + names[verdict] + " 4, ")) << r.printed;
  }
  EXPECT_EQ(tally("1, torn 1, stray 0, unmountable 0, repaired 0, own 0, lost 0, failed 0",
                  "0, places of a tear 4, unit of a tear 512, subset bound 12, epochs 1, sampled 0, largest epoch 1, "
                  "journal writes taken as one 0, subsets made 1, possible 2"),
            replay(log, 2, VERDICT_TORN, {"--first-torn"}).printed);
  EXPECT_EQ(tally("1, torn 0, stray 0, unmountable 0, repaired 0, own 0, lost 1, failed 0",
                  "0, places of a tear 4, unit of a tear 512, subset bound 12, epochs 1, sampled 0, largest epoch 1, "
                  "journal writes taken as one 0, subsets made 1, possible 2"),
            replay(log, 2, VERDICT_LOST, {"--first-torn"}).printed);
  // A reader may key the pairs by their first word: each is the only one.
  std::istringstream pairs(replay(log, 2).printed);
  std::set<std::string> first_words;
  for (std::string pair; std::getline(pairs, pair, ',');) {
    std::istringstream words(pair);
    std::string first;
    words >> first;
    EXPECT_TRUE(first_words.insert(first).second) << "two keys begin with " << first;
  }
  const Replayed refused = replay(log, 2, VERDICTS);
  EXPECT_EQ(2, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("the check of a state failed")) << refused.err;
}

// Each entry as logged, up to the end mark; a discard carries no data, so
// the entry after it is read where it lies.
TEST_F(CrashStates, ListEachEntryUpToTheEnd) {
  std::ofstream(dir_ + "/log") << write_log({mark("call"), write(4, "AB"), discard(8, 3), flush(),
                                             write(1, "X", kFua), mark("end"), write(0, "L")});
  const process::Ran ran = process::run(replayer({"list", dir_ + "/log"}));
  ASSERT_EQ(0, ran.status) << ran.err;
  EXPECT_EQ("0: mark call\n1: sector 4, 2 sectors\n2: sector 8, 3 sectors, discard\n"
            "3: sector 0, 0 sectors, flush\n4: sector 1, 1 sectors, fua\n",
            ran.out);
}

// A log the calls did not run through to its end mark, one without a call,
// and what is no log at all.
TEST_F(CrashStates, RefuseALogWithoutItsMarksOrNotALog) {
  const std::pair<std::string, std::string> logs[] = {
      {write_log({mark("call"), write(0, "A", kFua), mark("returned")}), "no mark \"end\""},
      {write_log({write(0, "A"), mark("end")}), "no mark \"call\""},
      {std::string(kSector, 'x'), "not a write log"},
  };
  std::ofstream(dir_ + "/base") << std::string(kSector, '.');
  for (const auto& [log, reason] : logs) {
    std::ofstream(dir_ + "/log") << log;
    const process::Ran ran =
        process::run(replayer({"run", dir_ + "/log", dir_ + "/base", dir_ + "/out", "-", "true"}));
    EXPECT_EQ(2, ran.status);
    EXPECT_NE(std::string::npos, ran.err.find("crash-states: ")) << ran.err;
    EXPECT_NE(std::string::npos, ran.err.find(reason)) << ran.err;
  }
}

}  // namespace
