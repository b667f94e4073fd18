#!/usr/bin/env bash
# flash-states.sh: what a power cut leaves of the device's files on raw NAND
# flash, under UBI and UBIFS, checked in the ARM guest (scripts/guest-flash.sh
# does the guest's part).
#
# Each row is a writer and one of its calls. For every power cut that UBI's
# emulation can make in the call (one at each of UBI's own header writes),
# the guest starts from the same flash, cuts there, attaches and mounts
# again, and checks: every file old whole or new whole (new once the call
# returned), then the same call succeeds and leaves no stray file. Prints
# one table: for each call, its cut points, the torn, stray and unmountable
# ones; and whether the careless writer (truncate, sync, write, nothing
# forced) was caught. Then what each call costs the flash (pages, bytes,
# erase blocks changed), beside the rename and the plain writer.
#
# Fails when the library leaves a torn, stray or unmountable state, when a
# row fails or reports no line, or when the careless writer is not caught.
# UBI's emulation counts only its header writes (erasures, maps and moves
# of erase blocks): a call that writes inside erase blocks already mapped
# has no cut point (docs/reliability.md).
#
# HOSTNAME_FLASH_ROWS=WRITER:CALL,... checks those rows alone (and measures
# no cost), HOSTNAME_FLASH_LANES sets the number of guests.
source "$(dirname "$0")/setup.sh"
source scripts/armhf.sh
source scripts/guest.sh

# The library's calls as the crash states make them on ext4 (their order is
# theirs: each call starts from the flash the calls before it left), the
# careless writer, and the library without its growth fsync (reported, not
# required to be caught: see docs/reliability.md).
LIBRARY_CALLS=(boot set-grow set-cut set-keep default conf-name conf-default tool-set-conf)
LANES=${HOSTNAME_FLASH_LANES:-4}
FLASH_DIR=$GUEST_DIR/flash-states

all_rows() {
  printf 'library:%s\n' "${LIBRARY_CALLS[@]}"
  printf '%s\n' careless:careless no-growth-fsync:set-grow
}

# The costs measured: each of the library's calls, and the two writers
# setting the name that the library's set-grow sets.
all_costs() {
  printf 'library:%s\n' "${LIBRARY_CALLS[@]}"
  printf '%s\n' rename:set-grow plain:set-grow
}

# Boots one guest for the rows and costs (each comma-separated); its console
# in LOG.
run_lane() {
  local rows=$1 costs=$2 log=$3
  guest_command "$GUEST_DIR/device.cpio" "guest.mode=flash guest.rows=$rows guest.costs=$costs" -m 1024
  timeout "$GUEST_TIMEOUT" "${GUEST_COMMAND[@]}" </dev/null 2>&1 | sed -u 's/\r$//' >"$log"
}

# The guests' row lines, "guest: row flash WRITER CALL: cuts C, torn T,
# stray S, unmountable U, in S s" (or ": FAILED: WHY"), as awk reads them:
# writer, call, failed (the reason), and value["cuts"] and the like.
ROW_FIELDS='
  function read_row(   part, key, field, kv, n, i) {
    split($0, part, ": "); split(part[2], key, " "); writer = key[3]; call = key[4]
    failed = part[3] ~ /^FAILED/ ? substr($0, index($0, "FAILED")) : ""
    delete value
    n = split(part[3], field, ", ")
    for (i = 1; i <= n; i++) { split(field[i], kv, " "); value[kv[1]] = kv[2] + 0 }
  }'

print_table() {
  awk "$ROW_FIELDS"'
    BEGIN { printf "%-16s %-14s %5s %5s %6s %11s\n", "writer", "call", "cuts", "torn", "stray", "unmountable" }
    /^guest: row flash / {
      read_row()
      if (failed != "") { printf "%-16s %-14s %s\n", writer, call, failed; next }
      printf "%-16s %-14s %5d %5d %6d %11d\n", writer, call, value["cuts"], value["torn"], value["stray"], value["unmountable"]
    }' "$1"
}

# The costs, "guest: cost flash WRITER CALL: pages P, bytes B, erase blocks
# E", one a line.
print_costs() {
  awk '
    BEGIN { printf "%-10s %-14s %6s %7s %12s\n", "writer", "call", "pages", "bytes", "erase blocks" }
    /^guest: cost flash / {
      split($0, part, ": "); split(part[2], key, " ")
      if (part[3] ~ /^FAILED/) { printf "%-10s %-14s %s\n", key[3], key[4], part[3]; next }
      n = split(part[3], field, ", ")
      for (i = 1; i <= n; i++) { m = split(field[i], kv, " "); value[kv[1]] = kv[m] }
      printf "%-10s %-14s %6d %7d %12d\n", key[3], key[4], value["pages"], value["bytes"], value["erase"]
    }' "$1"
}

judge() {
  awk -v expected="$1" "$ROW_FIELDS"'
    /^guest: row flash / {
      rows++; read_row(); row = writer " " call
      if (failed != "") { print "row " row ": " failed; bad = 1; next }
      if (writer == "library") {
        if (value["torn"] + value["stray"] + value["unmountable"] > 0) { print "row " row ": the library left a state not whole"; bad = 1 }
      }
      if (writer == "careless") { if (value["torn"] == 0) { print "row " row ": the careless writer was not caught"; bad = 1 } }
    }
    /^guest: cost flash .*: FAILED/ { print substr($0, 8); bad = 1 }
    /^guest: cost flash / { costs++ }
    END {
      if (rows != expected) { print rows + 0 " rows of " expected " reported"; bad = 1 }
      if (costs != expected_costs) { print costs + 0 " costs of " expected_costs " reported"; bad = 1 }
      exit bad
    }' expected_costs="$2" "$3"
}

started=$SECONDS
install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
prepare_guest
rm -rf "$FLASH_DIR"
mkdir -p "$FLASH_DIR"

costs=()
if [ -n "${HOSTNAME_FLASH_ROWS:-}" ]; then
  mapfile -t rows < <(tr ',' '\n' <<<"$HOSTNAME_FLASH_ROWS")
else
  mapfile -t rows < <(all_rows)
  mapfile -t costs < <(all_costs)
fi
[ "$LANES" -le "${#rows[@]}" ] || LANES=${#rows[@]}
echo "flash states: ${#rows[@]} rows and ${#costs[@]} costs in $LANES guests"
# Each guest gets every LANES-th row and cost, the last guests' costs first
# (their rows are fewer).
deal() {
  local lane=$1 i
  shift
  for ((i = lane; i < $#; i += LANES)); do echo "${@:i+1:1}"; done | paste -sd,
}
lanes=()
for ((lane = 0; lane < LANES; lane++)); do
  run_lane "$(deal "$lane" "${rows[@]}")" "$(deal $((LANES - 1 - lane)) "${costs[@]}")" "$FLASH_DIR/lane-$lane.log" &
  lanes+=($!)
done
while sleep 20; do
  echo "flash states: $(cat "$FLASH_DIR"/lane-*.log 2>/dev/null | grep -c '^guest: row ') of ${#rows[@]} rows after $((SECONDS - started)) s"
done &
reporter=$!
wait "${lanes[@]}"
kill "$reporter" 2>/dev/null || true
cat "$FLASH_DIR"/lane-*.log >"$FLASH_DIR/all.log"
grep -E '^guest: (cut|flash)' "$FLASH_DIR/all.log" | head -40 || true
{ print_table "$FLASH_DIR/all.log"; echo; print_costs "$FLASH_DIR/all.log"; } | tee "$FLASH_DIR/table"
status=0
judge "${#rows[@]}" "${#costs[@]}" "$FLASH_DIR/all.log" || status=1
echo "flash states: $((SECONDS - started)) s"
exit $status
