#!/usr/bin/env bash
# power-cut.sh [--report-torn] [N]: cuts the power of the ARM guest N times (default 6)
# while it applies host names, and checks what each cut left on its disk: a
# smoke test of a real power cut, whole machine and all. Every state the
# disk may hold after a cut is checked by crash-states.sh.
#
# The guest's virtio disk is an ext4 image made here, holding /etc and /conf;
# the guest mounts it with options that make truncated files reach the disk
# early (noauto_da_alloc: no flush of a file replaced by truncation;
# commit=1: a journal commit every second), binds its etc/ and conf/ where the
# library expects them, and loops over SetHostName, SetDefaultHostName and
# SetHostNameConf (through the installed hostname-tool) with names of
# different lengths. This machine kills qemu at a random moment of the loop:
# whatever the guest kernel had not yet handed to the disk is gone. The next
# boot checks every file with the tests' file judge (file-judge: old whole
# or new whole; the configuration parses), makes the next call, and checks
# that no stray file is left.
#
# The same campaign then runs a careless writer (each file truncated and
# rewritten with nothing forced, as `echo NAME > /etc/hostname` does) for
# HOSTNAME_CARELESS_CUTS cuts (default 8): it must find torn files, or the
# campaign could not see them either. Prints `cuts: N, torn: T` for both.
#
# It fails when the careless writer leaves no torn file, when a round does not
# boot, and when the library leaves a torn or a stray file; with
# --report-torn, the library's torn files are listed and counted but do not
# fail the run (to look into a finding; what a power cut may leave in each
# file is in docs/reliability.md).
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh
source scripts/lib/guest.sh

TORN_FAILS=1
if [ "${1:-}" = --report-torn ]; then
  TORN_FAILS=0
  shift
fi
CUTS=${1:-6}
CARELESS_CUTS=${HOSTNAME_CARELESS_CUTS:-8}
HOSTILE_MOUNT=noauto_da_alloc,commit=1
# Guests at once; each has one processor.
LANES=2
# The cut comes this many milliseconds, at most, after the loop started.
CUT_WINDOW_MS=1500
# A boot that does not reach its loop by then counts as failed.
BOOT_LIMIT_S=120

CAMPAIGN_DIR=$GUEST_DIR/power-cut

# The files a device starts with (the default name not chosen); the disk
# keeps a copy in initial/ for the guest's checks.
source scripts/lib/device-tree.sh
write_initial_tree() { write_device_tree "$1" 0; }

make_disk() {
  local image=$1 tree
  tree=$(mktemp -d)
  write_initial_tree "$tree/initial"
  cp -a "$tree/initial/etc" "$tree/initial/conf" "$tree/"
  rm -f "$image"
  mkfs.ext4 -q -F -d "$tree" "$image" 16M
  rm -rf "$tree"
}

# Milliseconds as a time for sleep(1).
as_seconds() {
  printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000))
}

# Waits until the log shows the guest looping; fails when the guest ended or
# took too long.
wait_for_loop() {
  local log=$1 pid=$2 deadline=$((SECONDS + BOOT_LIMIT_S))
  until grep -q '^guest: loop' "$log"; do
    kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# One guest's rounds: round 0 checks the fresh disk, round K the K-th cut;
# the last round only checks. Each round's console goes to its own log.
run_lane() {
  local writer=$1 options=$2 cuts=$3 lane=$4 round pid log disk
  disk=$CAMPAIGN_DIR/$writer-$lane.img
  make_disk "$disk"
  for ((round = 0; round <= cuts; round++)); do
    log=$CAMPAIGN_DIR/$writer-$lane-$round.log
    : >"$log"
    # shellcheck disable=SC2046
    guest_command "$GUEST_DIR/device.cpio" \
      "guest.mode=cut guest.writer=$writer guest.mount=$options guest.last=$((round == cuts))" $(guest_disk "$disk")
    "${GUEST_COMMAND[@]}" </dev/null >"$log" 2>&1 &
    pid=$!
    if [ "$round" -lt "$cuts" ]; then
      if wait_for_loop "$log" "$pid"; then
        sleep "$(as_seconds $((RANDOM % CUT_WINDOW_MS)))"
      fi
      # The power cut.
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    grep -q 'guest: checked' "$log" || echo "round $round did not boot: $log" >>"$CAMPAIGN_DIR/$writer.errors"
    report_round "$writer" "$lane" "$round" "$cuts" "$log"
  done
}

# One line for each boot: what it found after the cut before it (round 0:
# on the fresh disk). The careless writer is meant to leave torn files, so
# they are reported as expected; the library's are failures.
report_round() {
  local writer=$1 lane=$2 round=$3 cuts=$4 log=$5 what found
  what="cut $round of $cuts"
  [ "$round" -gt 0 ] || what="fresh disk"
  found=$(tr -d '\r' <"$log" | sed -n 's/^guest: \(torn\|stray\) \([^:]*\).*/\1 \2/p' | sort -u | tr '\n' ',' | sed 's/,$//; s/,/, /g')
  if ! grep -q 'guest: checked' "$log"; then
    echo "$writer writer, lane $lane, $what: FAILED, the guest did not boot ($log)"
  elif [ -z "$found" ]; then
    echo "$writer writer, lane $lane, $what: every file whole"
  elif [ "$writer" = careless ] && [ "$round" -gt 0 ]; then
    echo "$writer writer, lane $lane, $what: $found, as expected"
  else
    echo "$writer writer, lane $lane, $what: FAILED: $found"
  fi
}

# Runs a campaign over LANES guests and prints its line; the files it found
# torn or stray are listed before it.
campaign() {
  local writer=$1 options=$2 cuts=$3 lane share torn stray
  rm -f "$CAMPAIGN_DIR/$writer"-*.log "$CAMPAIGN_DIR/$writer.errors"
  for ((lane = 0; lane < LANES; lane++)); do
    share=$(((cuts + LANES - 1 - lane) / LANES))
    run_lane "$writer" "$options" "$share" "$lane" &
  done
  wait
  # Round 0 of each lane checks the fresh disk: anything found there is a
  # fault of the campaign itself.
  cat "$CAMPAIGN_DIR/$writer".errors 2>/dev/null || true
  # What the library left, in full (the careless writer's torn files were
  # reported per cut).
  [ "$writer" = careless ] ||
    grep -H 'guest: \(torn\|stray\)' "$CAMPAIGN_DIR/$writer"-*.log | sed "s|^$CAMPAIGN_DIR/||" || true
  torn=$(grep -l 'guest: torn' "$CAMPAIGN_DIR/$writer"-*.log 2>/dev/null | grep -vc -- '-0\.log$' || true)
  stray=$(grep -l 'guest: stray' "$CAMPAIGN_DIR/$writer"-*.log 2>/dev/null | grep -vc -- '-0\.log$' || true)
  local expected=""
  [ "$writer" != careless ] || expected=" (torn files expected)"
  echo "$writer writer, ext4 $options: cuts: $cuts, torn: $torn, stray: $stray$expected"
  [ ! -s "$CAMPAIGN_DIR/$writer.errors" ] &&
    ! grep -q 'guest: \(torn\|stray\)' "$CAMPAIGN_DIR/$writer"-*-0.log || return 2
  CAMPAIGN_TORN=$torn CAMPAIGN_STRAY=$stray
}

started=$SECONDS
install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
prepare_guest
mkdir -p "$CAMPAIGN_DIR"

status=0
campaign careless "$HOSTILE_MOUNT" "$CARELESS_CUTS" || status=1
if [ "$status" -eq 0 ] && [ "$CAMPAIGN_TORN" -eq 0 ]; then
  echo "the careless writer left no torn file: the campaign cannot see them" >&2
  status=1
fi
campaign library "$HOSTILE_MOUNT" "$CUTS" || status=1
if [ "$status" -eq 0 ] && [ $((CAMPAIGN_TORN * TORN_FAILS + CAMPAIGN_STRAY)) -ne 0 ]; then status=1; fi
echo "power cuts: $((SECONDS - started)) s"
exit $status
