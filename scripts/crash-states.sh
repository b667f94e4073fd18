#!/usr/bin/env bash
# crash-states.sh: every disk state a power cut may leave while the library
# writes, on each file system a device may keep /etc and /conf on, checked
# in the ARM guest (scripts/guest/states.sh does the guest's part).
#
# Each row is a file system and a writer, as the file systems' table
# (testkit/file-systems.tsv) lists them. The guest logs the writer's block
# writes with the kernel's dm-log-writes, through each call's return, the
# unmount and a final flush; crash-states (testkit/crash_states.c) makes
# every state the log allows, and state-judge (testkit/state_judge.c) gives
# each its verdict from what the guest found: fsck, the mount, every file
# old whole or new whole inside a call and new whole once the call returned,
# the kernel's lines, then the next call succeeds and leaves no stray file.
# Prints one table: for each file system, the library's calls, the states
# checked and each verdict but sound, and where each writer that must be
# caught (the careless writer, each weakened library of testkit/weakened/)
# was caught.
#
# Fails when the library leaves a state torn, stray, unmountable, lost or
# failed, when a row checks no state or is not reported, and when a writer
# is not caught where the table says it must be.
#
# The table's raw-flash rows run beside, in a guest of their own
# (scripts/flash-states.sh, HOSTNAME_FLASH_LANES guests, 1 unless set), and
# their table follows; a failure there fails this too.
#
# HOSTNAME_STATE_ROWS=FS:WRITER,... checks those rows alone (no flash rows),
# HOSTNAME_STATE_LANES sets the number of guests.
# shellcheck disable=SC1091
source "$(dirname "$0")/lib/setup.sh"
# shellcheck disable=SC1091
source scripts/lib/armhf.sh
# shellcheck disable=SC1091
source scripts/lib/guest.sh
# shellcheck disable=SC1091
source scripts/lib/state-rows.sh

STATES_DIR=$GUEST_DIR/crash-states
# What each row took in the last run that checked it, "FS:WRITER SECONDS"
# a line: the rows are dealt to the guests by it. A tree that has not run
# them yet starts from the seconds measured for the tree's own copy (a run
# with four guests on this machine's kind).
ROW_COSTS=$GUEST_DIR/crash-state-costs
MEASURED_COSTS=testkit/crash-state-costs
# The cost of a row never measured: the longest first, all in one guest's
# share at worst.
UNMEASURED_COST=600

# The table's rows without its comments and its raw-flash rows (the flash
# states', scripts/flash-states.sh): name, ..., writers, must-catch.
table_rows() { awk -F'\t' '!/^#/ && $2 != "ubifs"' "$FILE_SYSTEMS_TABLE"; }
FILE_SYSTEMS=()
mapfile -t FILE_SYSTEMS < <(table_rows | cut -f1)
# Guests at once: one for each processor, at most one for each file system.
LANES=${HOSTNAME_STATE_LANES:-$(($(nproc) < ${#FILE_SYSTEMS[@]} ? $(nproc) : ${#FILE_SYSTEMS[@]}))}

# Every row, one a line: FS:WRITER, as the table lists them.
all_rows() {
  table_rows | awk -F'\t' '{ n = split($10, writer, " "); for (i = 1; i <= n; i++) print $1 ":" writer[i] }'
}

# Boots one guest for the rows (comma-separated) that cost COST seconds as
# measured; its console in LOG. It counts as hung after twice that, and
# the guests' own limit.
run_lane() {
  local cost=$1 rows=$2 log=$3
  guest_command "$GUEST_DIR/device.cpio" "guest.mode=states guest.rows=$rows" -m 1024
  timeout "$((GUEST_TIMEOUT + 2 * cost))" "${GUEST_COMMAND[@]}" </dev/null 2>&1 | sed -u 's/\r$//' >"$log"
}

# The guests' row lines and the table as scripts/lib/state-rows.sh reads
# them, and the width of a writer's column.
# shellcheck disable=SC2016
ROW_FIELDS=$STATE_ROW_AWK$BLOCK_TABLE_AWK'
  function column(title) { return "  %-" (length(title) > 10 ? length(title) : 10) "s" }'

# The table: per file system, the library's calls, its states and each
# verdict but sound (its rows added up); where each other writer was caught (at which state, in
# the order they were made), "not caught", NOT CAUGHT where it must be, "-"
# where it did not run.
print_table() {
  awk -F'\t' "$ROW_FIELDS"'
    FNR == NR { read_table(); next }
    /^guest: row / {
      read_row()
      if (failed != "") { broken[fs] = broken[fs] " " writer " FAILED"; next }
      if (writer ~ /^library/) {
        calls[fs] += value["calls"]; states[fs] += value["states"]; torn[fs] += value["torn"]
        stray[fs] += value["stray"] + value["unmountable"]; own[fs] += value["own"]
        repaired[fs] += value["repaired"]; lost[fs] += value["lost"]; fail[fs] += value["failed"]
      } else
        caught[fs " " writer] = bad() ? "at " value["states"] : must[fs " " writer] ? "NOT CAUGHT" : "not caught"
    }
    END {
      printf "%-22s %5s %6s %4s %5s %4s %8s %4s %6s", "file system, options", "calls", "states", "torn", "stray",
        "lost", "repaired", "own", "failed"
      for (i = 1; i <= writers; i++) printf column(name[i]), name[i]
      printf "\n"
      for (f = 1; f <= count; f++) {
        fs = order[f]
        printf "%-22s %5d %6d %4d %5d %4d %8d %4d %6d", fs, calls[fs], states[fs], torn[fs], stray[fs], lost[fs],
          repaired[fs], own[fs], fail[fs]
        for (i = 1; i <= writers; i++) {
          key = fs " " name[i]
          printf column(name[i]), key in caught ? caught[key] : "-"
        }
        printf "%s\n", broken[fs]
      }
    }' "$FILE_SYSTEMS_TABLE" "$1"
}

# Each row's measured cost in seconds (the last run's), the longest first.
row_cost() {
  awk -v row="$1" -v unmeasured=$UNMEASURED_COST '$1 == row { cost = $2 } END { print cost == "" ? unmeasured : cost }' \
    "$ROW_COSTS"
}

# The rows dealt to the guests: the longest first, each to the guest with
# the least so far. One line a guest: its cost, its rows comma-separated.
deal_rows() {
  local row
  for row in "${rows[@]}"; do echo "$(row_cost "$row") $row"; done | sort -rn -s -k1,1 |
    awk -v lanes="$LANES" '{
      best = 0
      for (l = 1; l < lanes; l++) if (load[l] < load[best]) best = l
      load[best] += $1; share[best] = share[best] (share[best] == "" ? "" : ",") $2
    } END { for (l = 0; l < lanes; l++) if (share[l] != "") print load[l], share[l] }'
}

# The costs measured in this run, kept with those of rows it did not run.
keep_costs() {
  local measured
  measured=$(sed -n 's/^guest: row \([^ ]*\) \([^:]*\): calls .*, in \([0-9]*\) s$/\1:\2 \3/p' "$1")
  [ -n "$measured" ] || return 0
  { grep -v -F -f <(echo "$measured" | cut -d' ' -f1 | sed 's/$/ /') "$ROW_COSTS" || true
    echo "$measured"; } | sed '/^$/d' | sort >"$ROW_COSTS.new"
  mv "$ROW_COSTS.new" "$ROW_COSTS"
}

started=$SECONDS
[ -f "$ROW_COSTS" ] || { mkdir -p "$GUEST_DIR" && cp "$MEASURED_COSTS" "$ROW_COSTS"; }
install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
configure_armhf
cmake --build --preset armhf --target crash-states file-judge state-judge >/dev/null
prepare_guest
rm -rf "$STATES_DIR"
mkdir -p "$STATES_DIR"

mapfile -t rows < <(if [ -n "${HOSTNAME_STATE_ROWS:-}" ]; then tr ',' '\n' <<<"$HOSTNAME_STATE_ROWS"; else all_rows; fi)
echo "crash states: ${#rows[@]} rows in $LANES guests"
lanes=()
mapfile -t shares < <(deal_rows)
for ((lane = 0; lane < ${#shares[@]}; lane++)); do
  # shellcheck disable=SC2086
  run_lane ${shares[$lane]} "$STATES_DIR/lane-$lane.log" &
  lanes+=($!)
done
# The raw-flash rows (scripts/flash-states.sh) in a guest of their own,
# beside the block devices' guests, unless rows were chosen.
flash=
if [ -z "${HOSTNAME_STATE_ROWS:-}" ]; then
  HOSTNAME_FLASH_LANES=${HOSTNAME_FLASH_LANES:-1} scripts/flash-states.sh >"$STATES_DIR/flash.log" 2>&1 &
  flash=$!
fi
wait_for_lanes "crash states" "$STATES_DIR" "${#rows[@]}" "$started" "${lanes[@]}"
keep_costs "$STATES_DIR/all.log"
grep '^guest: state ' "$STATES_DIR/all.log" | head -40 || true
print_table "$STATES_DIR/all.log" | tee "$STATES_DIR/table"
status=0
judge_block_rows "$FILE_SYSTEMS_TABLE" "${#rows[@]}" "$STATES_DIR/all.log" || status=1
if [ -n "$flash" ]; then
  wait "$flash" || status=1
  echo
  cat "$STATES_DIR/flash.log"
fi
echo "crash states: $((SECONDS - started)) s"
exit $status
