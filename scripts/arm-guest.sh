#!/usr/bin/env bash
# Boots the ARM guest (Debian's ARM kernel under qemu-system-arm) and runs
# there the start-up step as a device's init does and then the whole armhf
# suite, each test in a process of its own and in the tests' sandbox, as
# CTest runs them on this machine. Ends with the suite's closing line and its
# result. Needs the armhf build (scripts/armhf.sh builds it into build-armhf/).
source "$(dirname "$0")/setup.sh"
source scripts/armhf.sh
source scripts/guest.sh

started=$SECONDS
install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
prepare_guest

# Each of the soak's calls goes through the emulated kernel here; the native
# suite makes 100,000.
SOAK_CALLS=${HOSTNAME_SOAK_CALLS:-2000}

# Runs of each start-up command timed against its floor.
START_UP_RUNS=${HOSTNAME_START_UP_RUNS:-40}

# Two processors: the suite runs in two lanes. The disk holds /etc and /conf
# for the start-up that must write nothing. Each line of the console passes
# as it comes (sed -u), so the guest's progress shows as it runs.
log=$GUEST_DIR/suite.log
# shellcheck disable=SC2046
guest_boot "$GUEST_DIR/suite.cpio" \
  "guest.mode=suite guest.build=$(pwd)/build-armhf guest.soak=$SOAK_CALLS guest.start_up_runs=$START_UP_RUNS" \
  -smp 2 $(guest_disk "$GUEST_DIR/start-up-disk.img") |
  sed -u 's/\r$//' | tee "$log" | grep --line-buffered -v '^guest: pass ' || true
echo "arm guest: $((SECONDS - started)) s"
grep -qx 'guest: exit 0' "$log"
