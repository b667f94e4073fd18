// The judge of what a file holds after a stop, a power cut or writers at
// once: the one the crash points, the race test and the ARM guest's power
// cuts use. A whole text followed by what the documents allow is whole;
// anything else is torn.
#include "filecheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Judged {
  const char* name;
  std::string bytes;
  unsigned tails;
  int whole;  // the index of the text held, -1: torn
};

void PrintTo(const Judged& row, std::ostream* out) { *out << row.name; }

const std::vector<std::string> kTexts = {"old-name\n", "new\n"};
constexpr unsigned kStop = FILECHECK_EMPTY_LINES;
constexpr unsigned kPowerCut = FILECHECK_EMPTY_LINES | FILECHECK_NUL_BYTES;
constexpr unsigned kRace = FILECHECK_EMPTY_LINES | FILECHECK_NAME_LINES;

class FileCheck : public ::testing::TestWithParam<Judged> {};

TEST_P(FileCheck, JudgesTheBytes) {
  EXPECT_EQ(GetParam().whole, filecheck::judge(GetParam().bytes, kTexts, GetParam().tails))
      << filecheck::show(GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    States, FileCheck,
    ::testing::Values(
        Judged{"OldExactly", "old-name\n", 0, 0}, Judged{"NewExactly", "new\n", 0, 1},
        Judged{"NewThenEmptyLines", "new\n\n\n\n\n\n", kStop, 1},
        Judged{"OldGrown", "old-name\n\n\n", kStop, 0},
        Judged{"EmptyLinesNotAllowed", "new\n\n", 0, -1},
        Judged{"NewThenNulBytesAfterACut", std::string("new\n\n\0\0\0", 8), kPowerCut, 1},
        Judged{"NulBytesOnlyAfterAPowerCut", std::string("new\n\0\0", 6), kStop, -1},
        Judged{"NulBytesThenEmptyLines", std::string("new\n\0\n", 6), kPowerCut, -1},
        Judged{"TheEndOfALongerName", "new\nname\n", kRace, 1},
        Judged{"AnUnendedName", "new\nname", kRace, -1},
        Judged{"NamesOnlyInARace", "new\nname\n", kPowerCut, -1},
        Judged{"ASpaceInTheTail", "new\nold name\n", kRace, -1},
        Judged{"MixedOldAndNew", "newname\n", kPowerCut, -1},
        Judged{"CutShort", "old-na", kPowerCut, -1}, Judged{"Empty", "", kPowerCut, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileCheckShow, EscapesWhatIsNotPrintable) {
  EXPECT_EQ("a\\n\\t\\0\\x1b\\\\\\\"", filecheck::show(std::string("a\n\t\0\x1b\\\"", 7)));
}

}  // namespace
