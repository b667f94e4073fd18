#!/usr/bin/env bash
# crash-model.sh: the crash-state replayer checked against the kernel. Boots
# the ARM guest in its model mode (scripts/guest/model.sh): on loop devices
# of 512-byte and of 4 KiB sectors, the kernel's dm-log-writes logs direct
# writes at known sectors, flushes, a FUA write and a discard, and the
# replayer must list exactly those entries; a replay of the same log with dd,
# cut at every flush and FUA write, must make only images that are among the
# replayer's states. Prints the guest's lines; fails when one says FAILED or
# the guest does not end well.
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh
source scripts/lib/guest.sh
source testkit/world.sh
CHECKING="crash model"

started=$SECONDS
install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
prepare_guest
log=$GUEST_DIR/crash-model.log
guest_boot "$GUEST_DIR/device.cpio" "guest.mode=model" | sed -u 's/\r$//' >"$log" || true
grep '^guest: ' "$log" || { tail -20 "$log"; fail "the guest said nothing"; }
echo "crash model: $((SECONDS - started)) s"
grep -q '^guest: exit 0$' "$log" || failed "the guest did not end well"
! grep -q '^guest: .*FAILED' "$log" || failed "a check in the guest failed"
checks_done
