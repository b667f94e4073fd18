#!/usr/bin/env bash
# The crash and flash states' verdict over their guests' rows
# (scripts/lib/state-rows.sh) held to a table of logs, each with the reasons
# it must give, or none; then each looser copy of the verdict, made here by
# one edit, must get one of the logs wrong. A row of the table is a case
# that one of those copies passes.
#
# Usage: state_rows_test.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
source testkit/world.sh
source scripts/lib/state-rows.sh
CHECKING="state rows"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The table's columns as the verdict reads them (name, type, ..., writers,
# must-catch): a block device's row and a raw flash's, each with a writer
# that must be caught and, on the block device, one that need not be.
printf '%s\t%s\t-\t-\t-\t-\t-\t-\t-\t%s\t%s\n' \
  ext4 ext4 "library careless other" careless \
  ubifs ubifs "library-names careless" careless >"$scratch/table"

# The block devices' rows of a run: the library's, the careless writer's
# (which must be caught) and another writer's (which need not be).
library='guest: row ext4 library: calls 8, states 446, torn 0, stray 0, unmountable 0, repaired 4, own 0, lost 0, failed 0, with a torn write 0, in 120 s'
careless='guest: row ext4 careless: calls 1, states 17, torn 1, stray 0, unmountable 0, repaired 0, own 0, lost 0, failed 0, with a torn write 1, in 3 s'
other='guest: row ext4 other: calls 1, states 30, torn 0, stray 0, unmountable 0, repaired 0, own 0, lost 0, failed 0, with a torn write 0, in 9 s'
# The raw flash's: rows, a cost and a recovery line.
flash_library='guest: row ubifs library-names: calls 4, steps 30, erasures 0, ubi cuts 0, states 61, torn 0, stray 0, unmountable 0, lost 0, failed 0, in 24 s'
flash_careless='guest: row ubifs careless: calls 1, steps 19, erasures 0, ubi cuts 1, states 6, torn 1, stray 0, unmountable 0, lost 0, failed 0, in 4 s'
cost='guest: cost ubifs library-names boot: pages 6, bytes 12288, erasures 0, erase blocks 2'
recovery='guest: recovery ubifs library-names boot: cycles 10, delayed 9, cuts 0, points 0, not sound 0, in 6 s'

# CASE KIND REASONS LINE...: the log of LINEs, judged as KIND (block: 3 rows
# expected; flash: 2 rows, at least a cost and a recovery line), gives
# exactly REASONS (lines joined by "|"), and fails when there is one.
cases=()
case_() { cases+=("$(printf '%s\n' "$@")"); }
case_ "the block rows sound, the writer that must be caught caught" block "" \
  "$library" "$careless" "$other"
for verdict in torn stray unmountable lost failed; do
  case_ "the library's rows with a state $verdict" block "row ext4 library: the library left a state not sound" \
    "${library/$verdict 0/$verdict 1}" "$careless" "$other"
done
case_ "a row that failed" block "row ext4 library: FAILED: the guest's mount failed" \
  "guest: row ext4 library: FAILED: the guest's mount failed" "$careless" "$other"
case_ "a row with no state" block "row ext4 other: no state checked" \
  "$library" "$careless" "${other/states 30/states 0}"
case_ "the writer that must be caught not caught" block "row ext4 careless: not caught, where it must be" \
  "$library" "${careless/torn 1/torn 0}" "$other"
case_ "caught by a lost state alone" block "" \
  "$library" "${careless/torn 1, stray 0, unmountable 0, repaired 0, own 0, lost 0/torn 0, stray 0, unmountable 0, repaired 0, own 0, lost 1}" "$other"
case_ "a row not reported" block "2 rows of 3 reported" "$library" "$careless"
case_ "a row reported twice" block "4 rows of 3 reported" "$library" "$library" "$careless" "$other"
case_ "the flash rows sound, the careless writer caught" flash "" \
  "$flash_library" "$flash_careless" "$cost" "$recovery"
case_ "a flash library row with a state lost" flash "row ubifs library-names: the library left a state not sound" \
  "${flash_library/lost 0/lost 1}" "$flash_careless" "$cost" "$recovery"
case_ "the careless writer not caught on flash" flash "row ubifs careless: not caught, where it must be" \
  "$flash_library" "${flash_careless/torn 1/torn 0}" "$cost" "$recovery"
case_ "a cost that failed" flash "cost ubifs library-names set-keep: FAILED: no trace" \
  "$flash_library" "$flash_careless" "$cost" "guest: cost ubifs library-names set-keep: FAILED: no trace" "$recovery"
case_ "no cost" flash "0 costs of at least 1 reported" "$flash_library" "$flash_careless" "$recovery"
case_ "a recovery that failed" flash "recovery ubifs library-names set-keep: FAILED: no mount" \
  "$flash_library" "$flash_careless" "$cost" "$recovery" "guest: recovery ubifs library-names set-keep: FAILED: no mount"
not_sound=${recovery/not sound 0/not sound 1}
case_ "a recovery with a state not sound" flash "${not_sound#guest: }: a state not sound" \
  "$flash_library" "$flash_careless" "$cost" "$not_sound"
case_ "no recovery" flash "0 recovery lines of at least 1" "$flash_library" "$flash_careless" "$cost"
case_ "a flash row not reported" flash "1 rows of 2 reported" "$flash_careless" "$cost" "$recovery"
case_ "a flash row reported twice" flash "3 rows of 2 reported" \
  "$flash_library" "$flash_library" "$flash_careless" "$cost" "$recovery"

# The cases the verdict as it now stands gets wrong, a line each.
wrong_cases() {
  local case kind reasons got status lines
  for case in "${cases[@]}"; do
    mapfile -t lines <<<"$case"
    kind=${lines[1]} reasons=${lines[2]}
    printf '%s\n' "${lines[@]:3}" >"$scratch/log"
    if [ "$kind" = block ]; then
      got=$(judge_block_rows "$scratch/table" 3 "$scratch/log")
    else
      got=$(judge_flash_rows "$scratch/table" 2 1 "$scratch/log" 1)
    fi
    status=$?
    got=$(paste -sd'|' <<<"$got")
    if [ "$got" != "$reasons" ] || { [ -n "$reasons" ] && [ $status -eq 0 ]; } || { [ -z "$reasons" ] && [ $status -ne 0 ]; }; then
      echo "${lines[0]}: gave \"$got\" (status $status), not \"$reasons\""
    fi
  done
}

while IFS= read -r wrong; do failed "$wrong"; done < <(wrong_cases)

# Each looser copy: where it is edited (the awk program's variable, or the
# function) and the edit, a sed expression that must change it.
loosened=(
  "STATE_ROW_AWK|s/value\[\"torn\"\] + //"
  "STATE_ROW_AWK|s/ + value\[\"stray\"\]//"
  "STATE_ROW_AWK|s/ + value\[\"unmountable\"\]//"
  "STATE_ROW_AWK|s/ + value\[\"lost\"\]//"
  "STATE_ROW_AWK|s/ + value\[\"failed\"\]//"
  "STATE_ROW_AWK|s/failed = part\[3\] ~/failed = 0 \&\& part[3] ~/"
  "STATE_ROW_AWK|s/if (value\[\"states\"\] == 0)/if (0)/"
  "STATE_ROW_AWK|s/writer ~ \/^library\/ \&\& bad() > 0/0/"
  "STATE_ROW_AWK|s/must\[row\] \&\& bad() == 0/0/"
  "STATE_ROW_AWK|s/for (j = 2; j < m; j++) k = k \" \" kv\[j\]//"
  "BLOCK_TABLE_AWK|s/must\[\$1 \" \" w\[i\]\] = 1/must[\$1] = 1/"
  "FLASH_TABLE_AWK|s/must\[\$1 \" \" w\[i\]\] = 1/must[\$1] = 1/"
  "judge_block_rows|s/rows != expected/rows < expected/"
  "judge_flash_rows|s/rows != expected/rows < expected/"
  "judge_flash_rows|/guest: cost .\*: FAILED/s/verdict = 1 }/}/"
  "judge_flash_rows|/guest: recovery .\*: FAILED/s/verdict = 1 }/}/"
  "judge_flash_rows|s/if (costs < expected_costs)/if (0)/"
  "judge_flash_rows|s/if (recovery < expected_recovery)/if (0)/"
  "judge_flash_rows|s/if (value\[\"not sound\"\] > 0)/if (0)/"
)
for edit in "${loosened[@]}"; do
  target=${edit%%|*} expression=${edit#*|}
  why=$(
    if declare -F "$target" >/dev/null; then
      before=$(declare -f "$target")
      after=$(sed "$expression" <<<"$before")
      eval "$after"
    else
      before=${!target}
      after=$(sed "$expression" <<<"$before")
      printf -v "$target" '%s' "$after"
    fi
    [ "$before" != "$after" ] || { echo "the edit $expression changes nothing in $target"; exit 1; }
    [ -n "$(wrong_cases)" ] || { echo "a looser verdict passes every case: $target edited by $expression"; exit 1; }
  ) || failed "$why"
done
echo "state rows: ${#cases[@]} cases, ${#loosened[@]} looser copies"
checks_done
