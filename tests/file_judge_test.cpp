// The judge of what a file holds after a stop, a power cut or writers at
// once: the one the stop points, the race test and the ARM guest's power
// cuts use. A whole text followed by what the documents allow is whole;
// anything else is torn.
#include "file_judge.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

struct Judged {
  const char* name;
  std::string bytes;
  unsigned tails;
  int whole;  // the index of the text held, -1: torn
};

void PrintTo(const Judged& row, std::ostream* out) { *out << row.name; }

const std::vector<std::string> kTexts = {"old-name\n", "new\n"};
constexpr unsigned kStop = FILE_JUDGE_EMPTY_LINES;
constexpr unsigned kPowerCut = FILE_JUDGE_EMPTY_LINES | FILE_JUDGE_NUL_BYTES;
constexpr unsigned kRace = FILE_JUDGE_EMPTY_LINES | FILE_JUDGE_NAME_LINES;

class FileJudge : public ::testing::TestWithParam<Judged> {};

TEST_P(FileJudge, JudgesTheBytes) {
  EXPECT_EQ(GetParam().whole, file_judge::judge(GetParam().bytes, kTexts, GetParam().tails))
      << file_judge::show(GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    States, FileJudge,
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
        Judged{"AOneCharacterUnendedName", "new\nx", kRace, -1},
        Judged{"DiffersInItsLastByte", "new!", kPowerCut, -1},
        Judged{"PaddedDiffersInItsLastByte", "old-namx\n\n", kPowerCut, -1},
        Judged{"NamesOnlyInARace", "new\nname\n", kPowerCut, -1},
        Judged{"ASpaceInTheTail", "new\nold name\n", kRace, -1},
        Judged{"MixedOldAndNew", "newname\n", kPowerCut, -1},
        Judged{"CutShort", "old-na", kPowerCut, -1}, Judged{"Empty", "", kPowerCut, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileJudgeShow, EscapesWhatIsNotPrintable) {
  EXPECT_EQ("a\\n\\t\\0\\x1b\\\\\\\"", file_judge::show(std::string("a\n\t\0\x1b\\\"", 7)));
}

// The command the ARM guest runs: the judge's answer as its exit status and
// line, the tails it allows by option, a missing file as an empty one.
TEST(FileJudgeCommand, SaysWhichTextTheFileHolds) {
  char folder[] = "/tmp/file-judge-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  const std::string old_text = put("old", "old-name\n"), new_text = put("new", "new\n");
  const std::string padded = put("padded", std::string("new\n\n\0", 6));
  struct Row {
    std::vector<std::string> options;
    std::string file;
    int status;
    std::string out;
  } rows[] = {
      {{}, put("same", "new\n"), 0, dir + "/same: whole " + new_text + "\n"},
      {{}, put("last", "new!"), 1, dir + "/last: torn: \"new!\"\n"},
      {{"--empty-lines"}, padded, 1, padded + ": torn: \"new\\n\\n\\0\"\n"},
      {{"--empty-lines", "--nul-bytes"}, padded, 0, padded + ": whole " + new_text + "\n"},
      {{}, dir + "/missing", 1, dir + "/missing: torn: \"\"\n"},
  };
  const auto run_file_judge = [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), HOSTNAME_FILE_JUDGE);
    if (HOSTNAME_EMULATOR[0] != '\0') arguments.insert(arguments.begin(), HOSTNAME_EMULATOR);
    return process::run(arguments);
  };
  for (const Row& row : rows) {
    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.end(), {row.file, new_text, old_text});
    const process::Ran ran = run_file_judge(arguments);
    EXPECT_EQ(row.status, ran.status) << row.file << ran.err;
    EXPECT_EQ(row.out, ran.out);
  }
  // No text, or one that cannot be read: a usage error, not a verdict.
  EXPECT_EQ(2, run_file_judge({dir + "/same"}).status);
  EXPECT_EQ(2, run_file_judge({dir + "/same", dir + "/missing"}).status);
  process::run({"rm", "-rf", dir});
}

}  // namespace
