// The flash rows' measure of what a call changed on the chip: pages that
// differ between two dumps, their bytes, and the erase blocks holding them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

const std::string kFlashDiff = HOSTNAME_FLASH_DIFF;
constexpr char kEmulator[] = HOSTNAME_EMULATOR;

// A chip of 4 erase blocks of 2 pages of 4 bytes, erased.
constexpr size_t kPage = 4, kBlock = 8, kChip = 4 * kBlock;

class FlashDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/flash-diff-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override { process::run({"rm", "-rf", dir_}); }

  // flash-diff of the erased chip against one with the bytes at AT changed.
  process::Ran diff(const std::vector<size_t>& at, size_t after_size = kChip) {
    std::string after(after_size, '\xff');
    for (size_t offset : at) after[offset] = 'x';
    std::ofstream(dir_ + "/before") << std::string(kChip, '\xff');
    std::ofstream(dir_ + "/after") << after;
    std::vector<std::string> argv = {kFlashDiff, dir_ + "/before", dir_ + "/after", std::to_string(kPage),
                                     std::to_string(kBlock)};
    if (kEmulator[0] != '\0') argv.insert(argv.begin(), kEmulator);
    return process::run(argv);
  }

  std::string dir_;
};

TEST_F(FlashDiff, CountsEachChangedPageOnceAndEachBlockHoldingOne) {
  const struct {
    std::vector<size_t> at;
    const char* printed;
  } rows[] = {
      {{}, "pages 0, bytes 0, erase blocks 0\n"},
      // Two bytes of one page; the last byte of the chip.
      {{1, 3, kChip - 1}, "pages 2, bytes 8, erase blocks 2\n"},
      // Both pages of block 0, the second of block 2: a block is counted
      // once however many of its pages changed, and a block between them
      // with none is not.
      {{0, kPage, 2 * kBlock + kPage}, "pages 3, bytes 12, erase blocks 2\n"},
  };
  for (const auto& row : rows) {
    const process::Ran ran = diff(row.at);
    EXPECT_EQ(0, ran.status) << ran.err;
    EXPECT_EQ(row.printed, ran.out) << "changed at " << row.at.size() << " offsets";
  }
}

TEST_F(FlashDiff, RefusesDumpsOfDifferentSizes) {
  const process::Ran ran = diff({}, kChip - kPage);
  EXPECT_EQ(2, ran.status);
  EXPECT_EQ("flash-diff: the dumps differ in size\n", ran.err);
}

}  // namespace
