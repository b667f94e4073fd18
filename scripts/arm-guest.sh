#!/usr/bin/env bash
# Boots the ARM guest (Debian's ARM kernel under qemu-system-arm) and runs
# there the start-up step as a device's init does and then the whole armhf
# suite, in GoogleTest's own shards, one per processor, each program in the
# tests' sandbox as on this machine. Ends with the suite's closing line and its
# result. Needs the armhf build (scripts/lib/armhf.sh builds it into build-armhf/).
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh
source scripts/lib/guest.sh

started=$SECONDS
install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
prepare_guest

# Each of the soak's calls goes through the emulated kernel here; the native
# suite makes 100,000.
SOAK_CALLS=${HOSTNAME_SOAK_CALLS:-2000}

# Runs of each start-up command timed against its floor.
START_UP_RUNS=${HOSTNAME_START_UP_RUNS:-40}

# The five slowest tests in the log, where the guest shows each program's
# output as "guest: PROGRAM.SHARD: LINE".
slowest() {
  sed -n 's/^guest: [^ ]*: \[       OK \] \(.*\) (\([0-9]*\) ms)$/\2 ms \1/p' "$1" | sort -rn | head -5 | tr '\n' ';'
}

# The suite's closing line: GoogleTest's "[  PASSED  ] N tests." and
# "[  FAILED  ] N tests, listed below:" of every program added up. A program
# that did not exit 0 ("guest: ran PROGRAM.SHARD: exit N") is shown, and one
# that ended without its closing line (a crash) counts as a failed test.
count_suite() {
  echo "slowest: $(slowest "$1")"
  awk '
    /^guest: ran / { ran[++programs] = substr($3, 1, length($3) - 1); status[ran[programs]] = $5; next }
    /^guest: [^ ]*_test\.[0-9]*: / {
      program = substr($2, 1, length($2) - 1); line = substr($0, length($1) + length($2) + 3)
      if (line !~ /^\[ +(OK|RUN) +\]/) shown[program] = shown[program] "guest:   " line "\n"
      if (line ~ /^\[  PASSED  \] [0-9]+ tests?\.$/) passed += $6
      if (line ~ /^\[  FAILED  \] [0-9]+ tests?, listed below:$/) { failed += $6; listed[program] = 1 }
    }
    END {
      for (i = 1; i <= programs; i++) if (status[program = ran[i]] != 0) {
        printf "FAILED in %s:\n%s", program, shown[program]
        if (!(program in listed)) failed++
      }
      printf "%d passed, %d failed\n", passed, failed
      exit failed != 0
    }' "$1"
}

# Two processors: the suite runs in two shards. The disk holds /etc and /conf
# for the start-up that must write nothing. Each line of the console passes
# as it comes (sed -u), but the programs' outputs, which the count shows.
log=$GUEST_DIR/suite.log
# shellcheck disable=SC2046
guest_boot "$GUEST_DIR/suite.cpio" \
  "guest.mode=suite guest.build=$(pwd)/build-armhf guest.soak=$SOAK_CALLS guest.start_up_runs=$START_UP_RUNS" \
  -smp 2 $(empty_guest_disk "$GUEST_DIR/start-up-disk.img") |
  sed -u 's/\r$//' | tee "$log" | grep --line-buffered -v '^guest: \(ran \)\{0,1\}[^ ]*_test\.[0-9]*: \|^guest: start-up [0-9]' || true
print_start_up "$START_UP_RUNS" "$log"
status=0
count_suite "$log" || status=1
echo "arm guest: $((SECONDS - started)) s"
[ $status -eq 0 ] && grep -qx 'guest: exit 0' "$log"
