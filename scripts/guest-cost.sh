#!/usr/bin/env bash
# Prints what the library costs on the ARM kernel: the benchmark of each
# exported function against its bare system call sequence (bench/, built for
# armhf into build-armhf-bench/ and run in the guest's sandbox, its tmpfs rows
# only: the guest has neither valgrind nor mkfs.ext4), and the time of the
# start-up step, `hostname-tool boot`, against its floor and busybox's
# `hostname -F /etc/hostname` in the same guest, with where the time goes
# (scripts/guest-init.sh, "What the start-up step costs"). It reports; it
# asserts nothing. Arguments go to the benchmark (Google Benchmark's flags);
# --start-up leaves the benchmark out.
source "$(dirname "$0")/setup.sh"
source scripts/armhf.sh
source scripts/guest.sh

# Runs of each start-up command, timed together.
BOOT_RUNS=${HOSTNAME_BOOT_RUNS:-50}

install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
prepare_guest

if [ "${1:-}" = --start-up ]; then
  guest_boot "$GUEST_DIR/device.cpio" "guest.mode=cost guest.calls=$BOOT_RUNS" |
    tr -d '\r' | sed -n '/^guest: exit 0$/d; s/^guest: //p'
  exit 0
fi

install_packages libbenchmark-dev:armhf
toolchain=()
[ -f build-armhf-bench/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake)
# Debian's armhf package of Google Benchmark is found at its multiarch path.
cmake -S . -B build-armhf-bench "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTNAME_WERROR=ON -DHOSTNAME_BUILD_BENCH=ON \
  -Dbenchmark_DIR=/usr/lib/arm-linux-gnueabihf/cmake/benchmark >/dev/null
cmake --build build-armhf-bench -j "$(nproc)" --target hostname_bench >/dev/null

rm -rf "$GUEST_DIR/root-bench"
fill_suite_tree "$GUEST_DIR/root-bench" build-armhf-bench
pack_tree "$GUEST_DIR/root-bench" "$GUEST_DIR/bench-only.cpio"
cat "$GUEST_DIR/device.cpio" "$GUEST_DIR/bench-only.cpio" >"$GUEST_DIR/bench.cpio"

# The benchmark's arguments travel on the kernel's command line, commas for
# spaces.
arguments=$(IFS=,; echo "--tmpfs-only${*:+,$*}")
guest_boot "$GUEST_DIR/bench.cpio" "guest.mode=cost guest.calls=$BOOT_RUNS \
guest.bench=$(pwd)/build-armhf-bench/bench/hostname_bench guest.args=$arguments" |
  tr -d '\r' | sed -n 's/^guest: //p'
