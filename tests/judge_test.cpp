// The judge of a disk state a power cut may leave: one table over what the
// ARM guest finds on a state, each row a case that a looser judge would get
// wrong; then the command the guest runs, on the file systems' own table.
#include "judge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

constexpr char kFatLine[] = "<3>[  41.070000] FAT-fs (loop2): error, corrupted directory (invalid entries)\n";
constexpr char kFatReadOnly[] = "[  41.080000] FAT-fs (loop2): Filesystem has been set read-only\n";
constexpr char kFsckCut[] =
    "fsck.fat 4.2 (2021-01-31)\n/conf/hostname.conf\n  Contains a free cluster (5). Assuming EOF.\n"
    "/conf/hostname.conf\n  File size is 29 bytes, cluster chain length is 0 bytes.\n"
    "  Truncating file to 0 bytes.\n";

// The facts of one state: a mounted, checked file system whose files all
// hold the text after the call (2 of 3 calls begun, 1 returned) and whose
// next call succeeded; each row changes what it names.
struct Facts {
  state_facts facts;
  Facts() : facts() {
    facts.fsck_clean_below = 4;
    facts.call = 2;
    facts.returned = 1;
    facts.fsck_status = 0;
    facts.fsck_backup_status = -1;
    facts.mounted = 1;
    facts.file_count = 3;
    facts.files[0] = {"/etc/hostname", FILE_NEW};
    facts.files[1] = {"/etc/hosts", FILE_NEW};
    facts.files[2] = {"/conf/hostname.conf", FILE_NEW};
    facts.next_status = 0;
  }
  // FAT's table row, inside a configuration call.
  Facts& fat() {
    facts.fsck_clean_below = 2;
    facts.own = OWN_RENAME_FREED | OWN_FOLDER_UNWRITTEN;
    facts.configuration_call = 1;
    return *this;
  }
  Facts& returned() {
    facts.returned = facts.call;
    return *this;
  }
  Facts& file(size_t index, file_found found) {
    facts.files[index].found = found;
    return *this;
  }
  Facts& fsck(int status, int backup = -1, const char* log = nullptr) {
    facts.fsck_status = status;
    facts.fsck_backup_status = backup;
    facts.fsck_log = log;
    return *this;
  }
  Facts& kernel(const char* log) {
    facts.kernel_log = log;
    return *this;
  }
  Facts& next(int status) {
    facts.next_status = status;
    return *this;
  }
  Facts& stray(unsigned count) {
    facts.stray = count;
    return *this;
  }
  Facts& unmounted() {
    facts.mounted = 0;
    return *this;
  }
  Facts& no_own() {
    facts.own = 0;
    return *this;
  }
  Facts& not_configuration() {
    facts.configuration_call = 0;
    return *this;
  }
};

// The configuration emptied by FAT's rename, with fsck's account, the next
// call not made on it.
Facts fat_emptied() { return Facts().fat().file(2, FILE_EMPTY).fsck(1, -1, kFsckCut).next(-1); }
// The staging folder without its first cluster: the next call failed, the
// kernel said why.
Facts fat_folder() {
  static const std::string log = std::string(kFatLine) + kFatReadOnly;
  return Facts().fat().kernel(log.c_str()).next(1);
}

struct Judged {
  const char* name;
  Facts facts;
  verdict expected;
};

void PrintTo(const Judged& row, std::ostream* out) { *out << row.name; }

class Judge : public ::testing::TestWithParam<Judged> {};

TEST_P(Judge, GivesTheVerdict) {
  char why[256] = "";
  EXPECT_EQ(verdict_name(GetParam().expected), std::string(verdict_name(judge_state(&GetParam().facts.facts, why, sizeof why))))
      << why;
}

INSTANTIATE_TEST_SUITE_P(
    States, Judge,
    ::testing::Values(
        Judged{"NewInsideTheCall", Facts(), VERDICT_SOUND},
        Judged{"OldInsideTheCall", Facts().file(0, FILE_OLD).file(1, FILE_OLD), VERDICT_SOUND},
        Judged{"NewOnceReturned", Facts().returned(), VERDICT_SOUND},
        // A call that returned 0 promised its text: the old one is data lost.
        Judged{"OldOnceReturned", Facts().returned().file(1, FILE_OLD), VERDICT_LOST},
        Judged{"TornBeforeLost", Facts().returned().file(0, FILE_OLD).file(2, FILE_TORN), VERDICT_TORN},
        Judged{"Torn", Facts().file(0, FILE_TORN), VERDICT_TORN},
        Judged{"EmptyOutsideFat", Facts().file(0, FILE_EMPTY).next(-1), VERDICT_TORN},
        Judged{"NotChecked", Facts().file(2, FILE_UNREAD), VERDICT_FAILED},
        // fsck's statuses: below the row's bound a file system was left.
        Judged{"FsckRepaired", Facts().fsck(3), VERDICT_SOUND},
        Judged{"FsckFailed", Facts().fsck(4), VERDICT_UNMOUNTABLE},
        Judged{"FsckFromABackup", Facts().fsck(4, 1), VERDICT_REPAIRED},
        Judged{"FsckFailedFromABackup", Facts().fsck(8, 4), VERDICT_UNMOUNTABLE},
        Judged{"MountFailed", Facts().unmounted(), VERDICT_UNMOUNTABLE},
        Judged{"NextCallFailed", Facts().next(1), VERDICT_FAILED},
        Judged{"NextCallNotMade", Facts().next(-1), VERDICT_FAILED},
        Judged{"Stray", Facts().stray(1), VERDICT_STRAY},
        // FAT's own, where its documents name it and only there.
        Judged{"FatEmptiedByTheRename", fat_emptied(), VERDICT_OWN},
        Judged{"FatEmptiedOnceReturned", fat_emptied().returned(), VERDICT_TORN},
        Judged{"FatEmptiedInAnotherCall", fat_emptied().not_configuration(), VERDICT_TORN},
        Judged{"EmptiedWhereNotOwn", fat_emptied().no_own(), VERDICT_TORN},
        Judged{"FatEmptiedWithoutFsckSaying", fat_emptied().fsck(1, -1, "fsck.fat 4.2\n"), VERDICT_TORN},
        Judged{"FatEmptiedSystemFile", Facts().fat().file(0, FILE_EMPTY).fsck(1, -1, kFsckCut).next(-1),
               VERDICT_TORN},
        Judged{"FatOldOnceReturned", fat_emptied().file(2, FILE_OLD).next(0).returned(), VERDICT_LOST},
        Judged{"FatFolderUnwritten", fat_folder(), VERDICT_OWN},
        Judged{"FatFolderOnceReturned", fat_folder().returned(), VERDICT_FAILED},
        Judged{"FatFolderInAnotherCall", fat_folder().not_configuration(), VERDICT_FAILED},
        Judged{"FolderWhereNotOwn", fat_folder().no_own(), VERDICT_FAILED},
        // Any other failure of the next call on FAT is a failure.
        Judged{"FatNextCallFailedWithoutACause", Facts().fat().next(1), VERDICT_FAILED},
        Judged{"FatNextCallFailedOnAnotherLine", Facts().fat().kernel(kFatReadOnly).next(1), VERDICT_FAILED},
        Judged{"FatNextCallFailedWithTheConfigurationEmpty", fat_emptied().next(1), VERDICT_FAILED},
        Judged{"FatFolderThenStray", fat_folder().next(0).stray(1), VERDICT_STRAY}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernel's line is matched whole, whatever its priority, time and
// device; not a line that merely contains it, nor one cut short.
TEST(JudgeKernelLog, MatchesTheWholeLine) {
  const char* line = "FAT-fs (*): error, corrupted directory (invalid entries)";
  EXPECT_TRUE(log_has_line(kFatLine, line));
  EXPECT_TRUE(log_has_line("FAT-fs (mmcblk0p2): error, corrupted directory (invalid entries)", line));
  EXPECT_TRUE(log_has_line("other\n[ 1.0] FAT-fs (sda): error, corrupted directory (invalid entries)\nmore", line));
  EXPECT_FALSE(log_has_line("FAT-fs (): error, corrupted directory (invalid entries)", line));
  EXPECT_FALSE(log_has_line("FAT-fs (sda): error, corrupted directory (invalid entries) twice", line));
  EXPECT_FALSE(log_has_line("FAT-fs (sda): error, corrupted directory (invalid", line));
  EXPECT_FALSE(log_has_line("x FAT-fs (sda): error, corrupted directory (invalid entries)", line));
  EXPECT_FALSE(log_has_line(nullptr, line));
}

// --- The command the guest runs ---------------------------------------------
const std::string kJudge = HOSTNAME_STATE_JUDGE;
const std::string kTable = std::string(HOSTNAME_SOURCE_DIR) + "/testkit/file-systems.tsv";
constexpr char kEmulator[] = HOSTNAME_EMULATOR;

process::Ran judge(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {kJudge, "--table", kTable});
  if (kEmulator[0] != '\0') arguments.insert(arguments.begin(), kEmulator);
  return process::run(arguments);
}

// Each file system's row decides what its fsck's statuses and its own
// states mean; the verdict is the exit status and the first word printed.
TEST(StateJudge, ReadsTheFileSystemsRow) {
  char folder[] = "/tmp/judge-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fsck_log = std::string(folder) + "/fsck";
  ASSERT_EQ(0, process::run({"sh", "-c", "printf '%s' \"$1\" >\"$2\"", "sh", kFsckCut, fsck_log}).status);
  const std::vector<std::string> emptied = {"--call", "1", "--returned", "0", "--configuration-call",
                                            "--fsck", "1", "--fsck-log", fsck_log, "--mounted",
                                            "--file", "/etc/hostname=new", "--file", "/conf/hostname.conf=empty"};
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  } rows[] = {
      {{"--fs", "vfat", "--call", "1", "--returned", "1", "--fsck", "0", "--mounted", "--file",
        "/etc/hosts=old", "--next", "0"},
       VERDICT_LOST, "lost: /etc/hosts: the text from before a call that returned\n"},
      {{"--fs", "ext4-journal", "--call", "1", "--returned", "0", "--fsck", "3", "--mounted", "--next", "0"},
       VERDICT_SOUND, "sound: every file as its call allows\n"},
      {{"--fs", "f2fs", "--call", "1", "--returned", "0", "--fsck", "1", "--mounted", "--next", "0"},
       VERDICT_UNMOUNTABLE, "unmountable: fsck left no file system\n"},
      {{"--fs", "ext4-ordered", "--call", "1", "--returned", "0", "--fsck", "4", "--fsck-backup", "1",
        "--mounted", "--next", "0", "--stray", "0"},
       VERDICT_REPAIRED, "repaired: sound once repaired from a backup super block\n"},
  };
  for (const Row& row : rows) {
    const process::Ran ran = judge(row.arguments);
    EXPECT_EQ(row.status, ran.status) << ran.err;
    EXPECT_EQ(row.out, ran.out);
  }
  std::vector<std::string> on_fat = {"--fs", "vfat"}, on_ext4 = {"--fs", "ext4-ordered"};
  on_fat.insert(on_fat.end(), emptied.begin(), emptied.end());
  on_ext4.insert(on_ext4.end(), emptied.begin(), emptied.end());
  // The library writes the configuration in place on FAT, so the table
  // allows FAT nothing of its own: an emptied configuration is torn there too.
  EXPECT_EQ(VERDICT_TORN, judge(on_fat).status);
  EXPECT_EQ(VERDICT_TORN, judge(on_ext4).status);
  process::run({"rm", "-rf", folder});
}

TEST(StateJudge, FailsWhenTheFactsCannotBeRead) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--fs", "no-such", "--call", "1", "--returned", "0", "--fsck", "0"},
           {"--fs", "vfat", "--returned", "0", "--fsck", "0"},
           {"--fs", "vfat", "--call", "1", "--returned", "0", "--fsck", "0", "--file", "/etc/hosts=whole"},
           {"--fs", "vfat", "--call", "1", "--returned", "0", "--fsck", "0", "--kernel-log", "/nonexistent"},
           {"--fs", "vfat", "--call", "1", "--returned", "0", "--fsck", "0", "extra"}}) {
    const process::Ran ran = judge(arguments);
    EXPECT_EQ(VERDICT_FAILED, ran.status);
    EXPECT_EQ("", ran.out);
    EXPECT_EQ(0u, ran.err.find("state-judge: ")) << ran.err;
  }
}

}  // namespace
