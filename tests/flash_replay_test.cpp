// The flash rows' chip states: the steps read from a trace of UBI's writes
// and erasures, and each state made from the chip before and after.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

const std::string kFlashReplay = HOSTNAME_FLASH_REPLAY;
constexpr char kEmulator[] = HOSTNAME_EMULATOR;

// A chip of 4 erase blocks of 2 pages of 4 bytes.
constexpr size_t kPage = 4, kBlock = 8, kChip = 4 * kBlock;

// The trace's lines as the kernel writes them, trimmed to what matters.
std::string program(int pnum, int offset, int len) {
  return "  call-driver-91 [000] d.... 12.5: flash_program: (ubi_io_write+0x0/0x2f4 [ubi]) pnum=" +
         std::to_string(pnum) + " offset=" + std::to_string(offset) + " len=" + std::to_string(len) + "\n";
}
std::string erase(int pnum) {
  return "  ubi_bgt0d-40 [000] ..... 12.6: flash_erase: (ubi_io_sync_erase+0x0/0x90 [ubi]) pnum=" +
         std::to_string(pnum) + "\n";
}
std::string header(int pnum) {
  return "  call-driver-91 [000] ..... 12.5: flash_header_vid: (ubi_io_write_vid_hdr+0x0/0x1a0 [ubi]) pnum=" +
         std::to_string(pnum) + "\n";
}
std::string mark(const char* what) { return "  sh-80 [000] ..... 12.4: tracing_mark_write: " + std::string(what) + "\n"; }

class FlashReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/flash-replay-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override { process::run({"rm", "-rf", dir_}); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string read(const std::string& name) {
    std::ostringstream text;
    text << std::ifstream(dir_ + "/" + name).rdbuf();
    return text.str();
  }
  process::Ran replay(std::vector<std::string> argv) {
    argv.insert(argv.begin(), kFlashReplay);
    if (kEmulator[0] != '\0') argv.insert(argv.begin(), kEmulator);
    return process::run(argv);
  }
  // The state of cut N in FORM made on "target", which holds "garbage"
  // first: the chip before is "b" in every byte, after "a".
  std::string state(const std::string& trace, int n, const char* form, const std::string& since = "") {
    write("trace", trace);
    write("since", since);
    write("before", std::string(kChip, 'b'));
    write("after", std::string(kChip, 'a'));
    write("target", std::string(kChip, 'g'));
    const process::Ran ran = replay({"apply", dir_ + "/trace", dir_ + "/before", dir_ + "/after", dir_ + "/target",
                                     std::to_string(kPage), std::to_string(kBlock), std::to_string(n), form,
                                     dir_ + "/since"});
    EXPECT_EQ(0, ran.status) << ran.err;
    return read("target");
  }

  std::string dir_;
};

// A write is a step for each page it programs; the marks say which calls
// had begun and returned before each step; only the header writes inside a
// call are counted.
TEST_F(FlashReplay, ListsAStepForEachPageOfAWriteAndEachErasure) {
  write("trace", header(0) + mark("call") + program(1, 2, 6) + header(2) + program(2, 0, 4) + mark("returned") +
                     erase(3) + mark("call") + mark("returned") + mark("end"));
  const process::Ran ran = replay({"list", dir_ + "/trace", std::to_string(kPage)});
  EXPECT_EQ(0, ran.status) << ran.err;
  EXPECT_EQ("1 program 1 2 2 1 0\n"
            "2 program 1 4 4 1 0\n"
            "3 program 2 0 4 1 0\n"
            "4 erase 3 0 0 1 1\n"
            "steps 4, headers 1\n",
            ran.out);
}

// The chip after the recording no longer holds what was written to an
// erase block erased later: such a trace cannot be replayed.
TEST_F(FlashReplay, RefusesAWriteToABlockErasedLater) {
  write("trace", program(1, 0, 4) + erase(2) + erase(1));
  const process::Ran ran = replay({"list", dir_ + "/trace", std::to_string(kPage)});
  EXPECT_EQ(1, ran.status);
  EXPECT_NE(std::string::npos, ran.err.find("step 1 writes erase block 1, which step 3 erases")) << ran.err;
}

// The steps before the cut made whole, the cut's own not made (cut N - 1
// whole), made half, or whole; every block the trace or the last state's
// trace touched written from the chip before, the others left alone.
TEST_F(FlashReplay, MakesTheStepsBeforeTheCutAndTheCutOneWholeOrTorn) {
  const std::string trace = program(0, 2, 4) + erase(2);
  const struct {
    int n;
    const char* form;
    std::string since, chip;
  } rows[] = {
      {0, "whole", "", "bbbbbbbb" "gggggggg" "bbbbbbbb" "gggggggg"},
      {1, "torn", "", "bbabbbbb" "gggggggg" "bbbbbbbb" "gggggggg"},
      {1, "whole", "", "bbaabbbb" "gggggggg" "bbbbbbbb" "gggggggg"},
      // The write's second page.
      {2, "whole", "", "bbaaaabb" "gggggggg" "bbbbbbbb" "gggggggg"},
      // Half of each page of the block erased, the rest as it was.
      {3, "torn", "", "bbaaaabb" "gggggggg" "\xff\xff" "bb\xff\xff" "bb" "gggggggg"},
      {3, "whole", "", "bbaaaabb" "gggggggg" "\xff\xff\xff\xff\xff\xff\xff\xff" "gggggggg"},
      // What UBI wrote on the last state, in a block the trace does not
      // touch, is taken back.
      {1, "whole", program(3, 0, 4), "bbaabbbb" "gggggggg" "bbbbbbbb" "bbbbbbbb"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.chip, state(trace, row.n, row.form, row.since)) << "cut " << row.n << " " << row.form;
  }
}

TEST_F(FlashReplay, RefusesACutBeyondTheTraceAndABadForm) {
  write("trace", program(0, 0, 4));
  const std::string page = std::to_string(kPage), block = std::to_string(kBlock), chip = dir_ + "/trace";
  for (const auto& cut : std::vector<std::pair<const char*, const char*>>{{"2", "whole"}, {"1", "half"}}) {
    const process::Ran ran = replay({"apply", chip, chip, chip, chip, page, block, cut.first, cut.second});
    EXPECT_EQ(2, ran.status) << cut.first << " " << cut.second;
  }
}

}  // namespace
