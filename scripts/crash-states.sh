#!/usr/bin/env bash
# crash-states.sh: every disk state a power cut may leave while the library
# writes, on each file system a device may keep /etc and /conf on, checked
# in the ARM guest (scripts/guest-states.sh does the guest's part).
#
# Each row is a file system, a call and a writer. The guest logs the call's
# block writes with the kernel's dm-log-writes, makes every state the log
# allows with crash-states (testkit/crash_states.c: every subset of each
# flush epoch up to 6 writes and a seeded sample beyond, every prefix with
# its next write torn at 512-byte sectors), and checks each: fsck, mount,
# every file old whole or new whole, then the next call succeeds and leaves
# no stray file. Prints one table: for each file system, the library's calls,
# the states checked, the torn and the stray ones; and whether the careless
# writer (truncate, then write, nothing forced) and the library without its
# growth fsync were caught.
#
# Fails when the library leaves a torn, stray or unmountable state, when a
# row checks no state, when the careless writer is not caught on every file
# system or the library without its growth fsync nowhere.
#
# HOSTNAME_STATE_ROWS=FS:WRITER,... checks those rows alone (the verdict on
# the weakened library then needs one of its rows), HOSTNAME_STATE_LANES
# sets the number of guests.
source "$(dirname "$0")/setup.sh"
source scripts/armhf.sh
source scripts/guest.sh

FILE_SYSTEMS=(ext4-ordered ext4-ordered-noauto ext4-journal ext4-journal-noauto
  ext4-writeback ext4-writeback-noauto f2fs vfat)
# Guests at once: one for each processor, at most one for each file system.
LANES=${HOSTNAME_STATE_LANES:-$(($(nproc) < ${#FILE_SYSTEMS[@]} ? $(nproc) : ${#FILE_SYSTEMS[@]}))}
STATES_DIR=$GUEST_DIR/crash-states

# The file systems on which the library makes all its calls: ext4's default,
# f2fs and FAT; on the other ext4 options, its core (see guest-states.sh).
FULL_CALLS=(ext4-ordered f2fs vfat)

# Every row, one a line: FS:WRITER, the longest first.
all_rows() {
  local fs
  printf '%s:library\n' "${FULL_CALLS[@]}"
  for fs in "${FILE_SYSTEMS[@]}"; do
    [[ " ${FULL_CALLS[*]} " == *" $fs "* ]] || echo "$fs:library-core"
  done
  for fs in "${FILE_SYSTEMS[@]}"; do printf '%s\n' "$fs:careless" "$fs:no-growth-fsync"; done
}

# Boots one guest for the rows (comma-separated); its console in LOG.
run_lane() {
  local rows=$1 log=$2
  guest_command "$GUEST_DIR/device.cpio" "guest.mode=states guest.rows=$rows" -m 1024
  timeout "$GUEST_TIMEOUT" "${GUEST_COMMAND[@]}" </dev/null 2>&1 | sed -u 's/\r$//' >"$log"
}

# The guests' row lines, "guest: row FS WRITER: calls C, states N, torn T,
# stray S, unmountable U" (or ": FAILED: WHY"), as awk reads them: fs,
# writer, failed (the reason), and value["states"] and the like.
ROW_FIELDS='
  function read_row(   part, key, field, kv, n, i) {
    split($0, part, ": "); split(part[2], key, " "); fs = key[2]; writer = key[3]
    failed = part[3] ~ /^FAILED/ ? substr($0, index($0, "FAILED")) : ""
    delete value
    n = split(part[3], field, ", ")
    for (i = 1; i <= n; i++) { split(field[i], kv, " "); value[kv[1]] = kv[2] + 0 }
  }'

# The table: per file system, the library's calls, states, torn and stray
# (with unmountable) ones, and those that the file system itself cannot keep
# whole (repaired from a backup superblock, or FAT's own); whether the
# careless writer and the library without its growth fsync were caught, and
# at which state.
print_table() {
  awk -v file_systems="${FILE_SYSTEMS[*]}" "$ROW_FIELDS"'
    BEGIN { count = split(file_systems, order, " ") }
    /^guest: row / {
      read_row()
      if (failed != "") { broken[fs] = broken[fs] " " writer " FAILED"; next }
      if (writer ~ /^library/) {
        calls[fs] = value["calls"]; states[fs] = value["states"]; torn[fs] = value["torn"]
        stray[fs] = value["stray"] + value["unmountable"]; own[fs] = value["repaired"] + value["own"]
      } else if (writer == "careless") careless[fs] = value["torn"] ? "at " value["states"] : "NOT CAUGHT"
      else weakened[fs] = value["torn"] ? "at " value["states"] : "not caught"
    }
    END {
      printf "%-22s %5s %6s %5s %6s %6s  %-12s %s\n", "file system, options", "calls", "states", "torn",
        "stray", "fs own", "careless", "without the growth fsync"
      for (i = 1; i <= count; i++) {
        fs = order[i]
        printf "%-22s %5d %6d %5d %6d %6d  %-12s %s%s\n", fs, calls[fs], states[fs], torn[fs], stray[fs],
          own[fs], careless[fs], weakened[fs], broken[fs]
      }
    }' "$1"
}

# The verdict over the rows: see the header.
judge() {
  awk -v expected="$1" "$ROW_FIELDS"'
    /^guest: row / {
      rows++; read_row(); row = fs " " writer
      if (failed != "") { print "row " row ": " failed; bad = 1; next }
      if (value["states"] == 0) { print "row " row ": no state checked"; bad = 1 }
      if (writer ~ /^library/ && value["torn"] + value["stray"] + value["unmountable"] > 0) {
        print "row " row ": the library left a state not whole"; bad = 1
      }
      if (writer == "careless" && value["torn"] == 0) { print "row " row ": the careless writer was not caught"; bad = 1 }
      if (writer == "no-growth-fsync" && value["torn"] > 0) weakened_caught = 1
    }
    END {
      if (rows != expected) { print rows + 0 " rows of " expected " reported"; bad = 1 }
      if (!weakened_caught) { print "the library without its growth fsync was caught nowhere"; bad = 1 }
      exit bad
    }' "$2"
}

started=$SECONDS
install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
cmake --build --preset armhf --target crash-states file-check >/dev/null
prepare_guest
rm -rf "$STATES_DIR"
mkdir -p "$STATES_DIR"

mapfile -t rows < <(if [ -n "${HOSTNAME_STATE_ROWS:-}" ]; then tr ',' '\n' <<<"$HOSTNAME_STATE_ROWS"; else all_rows; fi)
echo "crash states: ${#rows[@]} rows in $LANES guests"
# The rows are dealt to the guests by what each costs, the longest first,
# each to the guest with the least so far: the weights are the seconds each
# row took on two processors.
row_weight() {
  case $1 in
    ext4-ordered:library) echo 250 ;;
    f2fs:library) echo 130 ;;
    vfat:library) echo 40 ;;
    *:library-core) echo 45 ;;
    *:careless) echo 25 ;;
    *) echo 10 ;;
  esac
}
deal_rows() {
  local row
  for row in "${rows[@]}"; do echo "$(row_weight "$row") $row"; done | sort -rn -s -k1,1 |
    awk -v lanes="$LANES" '{
      best = 0
      for (l = 1; l < lanes; l++) if (load[l] < load[best]) best = l
      load[best] += $1; share[best] = share[best] (share[best] == "" ? "" : ",") $2
    } END { for (l = 0; l < lanes; l++) print share[l] }'
}
lanes=()
mapfile -t shares < <(deal_rows)
for ((lane = 0; lane < LANES; lane++)); do
  share=${shares[$lane]:-}
  [ -z "$share" ] && continue
  run_lane "$share" "$STATES_DIR/lane-$lane.log" &
  lanes+=($!)
done
while sleep 20; do
  echo "crash states: $(cat "$STATES_DIR"/lane-*.log 2>/dev/null | grep -c '^guest: row ') of ${#rows[@]} rows after $((SECONDS - started)) s"
done &
reporter=$!
wait "${lanes[@]}"
kill "$reporter" 2>/dev/null || true
cat "$STATES_DIR"/lane-*.log >"$STATES_DIR/all.log"
grep '^guest: state ' "$STATES_DIR/all.log" | head -40 || true
print_table "$STATES_DIR/all.log" | tee "$STATES_DIR/table"
status=0
judge "${#rows[@]}" "$STATES_DIR/all.log" || status=1
echo "crash states: $((SECONDS - started)) s"
exit $status
