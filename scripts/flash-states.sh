#!/usr/bin/env bash
# flash-states.sh: every chip state a power cut may leave while the library
# writes the device's files on raw NAND flash, under UBI and UBIFS, checked
# in the ARM guest (scripts/guest/flash.sh does the guest's part).
#
# Each row is a file system of type ubifs in the file systems' table
# (testkit/file-systems.tsv) and a writer it lists. The guest traces every
# page program and erasure UBI makes while the writer's calls run and
# through the unmount; each step of the trace is cut, not made and made
# half, and state-judge gives each state its verdict from what the guest
# found once UBI attached and UBIFS mounted again: every file old whole or
# new whole inside a call and new whole once the call returned, then the
# next call succeeds and leaves no stray file. Prints one table: for each
# row, its calls, the steps traced, the header writes that UBI's own
# power-cut emulation counts inside the calls ("ubi cuts", each among the
# states cut), the states checked and each verdict but sound. Then what
# each call costs the flash (pages, bytes, erasures, erase blocks), beside
# the rename and the plain writer; and for each of the library's calls,
# RECOVERY_CYCLES cycles with UBIFS's own power-cut emulation (tst_recovery,
# chk_fs at the mount after it): the cycles whose cut UBIFS drew past the
# call, the cuts inside it, the distinct points they were at, the states
# not sound.
#
# Fails when the library leaves a state not sound, when a row checks no
# state, fails or is not reported, when a writer is not caught where the
# table says it must be, and when a cost or a call's cycles are not
# reported.
#
# HOSTNAME_FLASH_ROWS=FS:WRITER,... checks those rows alone (no cost, no
# cycles), HOSTNAME_FLASH_LANES sets the number of guests.
# shellcheck disable=SC1091
source "$(dirname "$0")/lib/setup.sh"
# shellcheck disable=SC1091
source scripts/lib/armhf.sh
# shellcheck disable=SC1091
source scripts/lib/guest.sh
# shellcheck disable=SC1091
source scripts/lib/state-rows.sh
source testkit/world.sh
CHECKING="flash states"

FLASH_DIR=$GUEST_DIR/flash-states
LANES=${HOSTNAME_FLASH_LANES:-4}

# The table's raw-flash rows: name, ..., writers, must-catch.
flash_rows() { awk -F'\t' '!/^#/ && $2 == "ubifs"' "$FILE_SYSTEMS_TABLE"; }

# Every row, one a line: FS:WRITER, as the table lists them.
all_rows() {
  flash_rows | awk -F'\t' '{ n = split($10, writer, " "); for (i = 1; i <= n; i++) print $1 ":" writer[i] }'
}

# The costs measured, on the first raw-flash row: the library's calls, and
# the two writers setting the name that the library's set-grow sets.
all_costs() {
  local fs
  fs=$(flash_rows | head -1 | cut -f1)
  printf "$fs:%s\n" library-names library-choices rename plain
}

# UBIFS's own power-cut emulation: this many cycles of each of the library's
# calls, on the first raw-flash row.
RECOVERY_CYCLES=10
all_recovery() {
  local fs
  fs=$(flash_rows | head -1 | cut -f1)
  printf "$fs:%s\n" library-names library-choices
}

# Boots one guest for the rows, costs and recovery rows (each
# comma-separated); its console in LOG.
run_lane() {
  local rows=$1 costs=$2 recovery=$3 log=$4
  guest_command "$GUEST_DIR/device.cpio" \
    "guest.mode=flash guest.rows=$rows guest.costs=$costs guest.recovery=$recovery guest.cycles=$RECOVERY_CYCLES" -m 1024
  timeout "$GUEST_TIMEOUT" "${GUEST_COMMAND[@]}" </dev/null 2>&1 | sed -u 's/\r$//' >"$log"
}

# The guests' row lines and the table as scripts/lib/state-rows.sh reads
# them.
ROW_FIELDS=$STATE_ROW_AWK$FLASH_TABLE_AWK

# The table: a line for each row; a writer other than the library's is
# "caught at" its first state not sound, "not caught", or NOT CAUGHT where
# it must be.
print_table() {
  awk -F'\t' "$ROW_FIELDS"'
    FNR == NR { read_table(); next }
    /^guest: row / {
      read_row()
      if (!header++) printf "%-11s %-20s %5s %5s %8s %8s %6s %4s %5s %11s %4s %6s  %s\n", "file system", "writer", "calls",
        "steps", "erasures", "ubi cuts", "states", "torn", "stray", "unmountable", "lost", "failed", "caught"
      if (failed != "") { printf "%-11s %-20s %s\n", fs, writer, failed; next }
      caught = writer ~ /^library/ ? "" : bad() ? "at " value["states"] : must[fs " " writer] ? "NOT CAUGHT" : "not caught"
      printf "%-11s %-20s %5d %5d %8d %8d %6d %4d %5d %11d %4d %6d  %s\n", fs, writer, value["calls"], value["steps"],
        value["erasures"], value["ubi cuts"], value["states"], value["torn"], value["stray"], value["unmountable"], value["lost"],
        value["failed"], caught
    }' "$FILE_SYSTEMS_TABLE" "$1"
}

# The costs, "guest: cost FS WRITER CALL: pages P, bytes B, erasures E, erase
# blocks K", one a line.
print_costs() {
  awk "$ROW_FIELDS"'
    BEGIN { printf "%-11s %-16s %-14s %6s %7s %9s %12s\n", "file system", "writer", "call", "pages", "bytes", "erasures", "erase blocks" }
    /^guest: cost / {
      split($0, part, ": "); split(part[2], key, " ")
      if (part[3] ~ /^FAILED/) { printf "%-11s %-16s %s\n", key[2], key[3], part[3]; next }
      n = split(part[3], field, ", ")
      for (i = 1; i <= n; i++) read_value(field[i])
      printf "%-11s %-16s %-14s %6d %7d %9d %12d\n", key[2], key[3], key[4], value["pages"], value["bytes"],
        value["erasures"], value["erase blocks"]
    }' "$1"
}

# UBIFS's own cuts, "guest: recovery FS WRITER CALL: cycles N, delayed D,
# cuts C, points P, not sound B, in S s", one a line.
print_recovery() {
  awk "$ROW_FIELDS"'
    BEGIN { printf "%-11s %-16s %-14s %6s %7s %5s %7s %10s\n", "file system", "writer", "call", "cycles", "delayed", "cuts",
      "points", "not sound" }
    /^guest: recovery [^ ]* [^ ]* [^ ]*: cycles/ {
      split($0, part, ": "); split(part[2], key, " ")
      n = split(part[3], field, ", ")
      for (i = 1; i <= n; i++) read_value(field[i])
      printf "%-11s %-16s %-14s %6d %7d %5d %7d %10d\n", key[2], key[3], key[4], value["cycles"], value["delayed"],
        value["cuts"], value["points"], value["not sound"]
    }' "$1"
}

started=$SECONDS
install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
prepare_guest
rm -rf "$FLASH_DIR"
mkdir -p "$FLASH_DIR"

costs=()
recovery=()
if [ -n "${HOSTNAME_FLASH_ROWS:-}" ]; then
  mapfile -t rows < <(tr ',' '\n' <<<"$HOSTNAME_FLASH_ROWS")
else
  mapfile -t rows < <(all_rows)
  mapfile -t costs < <(all_costs)
  mapfile -t recovery < <(all_recovery)
fi
[ "$LANES" -le "${#rows[@]}" ] || LANES=${#rows[@]}
echo "flash states: ${#rows[@]} rows, ${#costs[@]} cost rows and ${#recovery[@]} recovery rows in $LANES guests"
# Each guest gets every LANES-th row, cost and recovery row, the last
# guests' costs and recovery rows first (their rows are fewer).
deal() {
  local lane=$1 i
  shift
  for ((i = lane; i < $#; i += LANES)); do echo "${@:i+1:1}"; done | paste -sd,
}
lanes=()
for ((lane = 0; lane < LANES; lane++)); do
  run_lane "$(deal "$lane" "${rows[@]}")" "$(deal $((LANES - 1 - lane)) "${costs[@]}")" \
    "$(deal $((LANES - 1 - lane)) "${recovery[@]}")" "$FLASH_DIR/lane-$lane.log" &
  lanes+=($!)
done
wait_for_lanes "flash states" "$FLASH_DIR" "${#rows[@]}" "$started" "${lanes[@]}"
grep -E '^guest: (state|flash|recovery .*: [^c])' "$FLASH_DIR/all.log" | head -40 || true
{ print_table "$FLASH_DIR/all.log"; echo; print_costs "$FLASH_DIR/all.log"; echo; print_recovery "$FLASH_DIR/all.log"; } |
  tee "$FLASH_DIR/table"
# Each line of the verdict is a failed check.
while IFS= read -r why; do failed "$why"; done < <(judge_flash_rows "$FILE_SYSTEMS_TABLE" "${#rows[@]}" "${#costs[@]}" \
  "$FLASH_DIR/all.log" "$((${#recovery[@]} * 4))")
echo "flash states: $((SECONDS - started)) s"
checks_done
