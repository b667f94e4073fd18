#!/usr/bin/env bash
# Prints what the library costs on the ARM kernel: the benchmark of each
# exported function against its bare system call sequence (bench/, built for
# armhf into build-armhf-bench/ and run in the guest's sandbox, its tmpfs rows
# only: the guest has neither valgrind nor mkfs.ext4), and the time of the
# start-up step, `hostname-tool boot`, against its floor and busybox's
# `hostname -F /etc/hostname` in the same guest, with where the time goes
# (scripts/lib/guest.sh, start_up_rows). It reports; it
# asserts nothing. Arguments go to the benchmark (Google Benchmark's flags);
# --start-up leaves the benchmark out.
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh
source scripts/lib/guest.sh

# Runs of each start-up command, timed together.
BOOT_RUNS=${HOSTNAME_BOOT_RUNS:-50}

install_armhf_packages
[ -f build-armhf/CMakeCache.txt ] || build_armhf
prepare_guest

log=$GUEST_DIR/cost.log

# The guest's lines, with the start-up table made of its times in their place.
report() {
  sed 's/\r$//' >"$log"
  sed -n '/^guest: start-up [0-9]/q; /^guest: exit 0$/d; s/^guest: //p' "$log"
  print_start_up "$BOOT_RUNS" "$log"
  sed -n '1,/^guest: start-up [0-9]/d; /^guest: start-up [0-9]/d; /^guest: exit 0$/d; s/^guest: //p' "$log"
}

if [ "${1:-}" = --start-up ]; then
  guest_boot "$GUEST_DIR/device.cpio" "guest.mode=cost guest.calls=$BOOT_RUNS" | report
  exit 0
fi

install_packages libbenchmark-dev:armhf
# The preset armhf-bench finds Debian's armhf Google Benchmark at its
# multiarch path.
cmake --preset armhf-bench >/dev/null
cmake --build --preset armhf-bench -j "$(nproc)" >/dev/null

rm -rf "$GUEST_DIR/root-bench"
fill_suite_tree "$GUEST_DIR/root-bench" build-armhf-bench
# And Debian's armhf Google Benchmark, which the benchmark loads.
unpack_packages "$GUEST_DIR/benchmark" libbenchmark1debian:armhf
cp -a "$GUEST_DIR/benchmark/usr" "$GUEST_DIR/root-bench/"
pack_tree "$GUEST_DIR/root-bench" "$GUEST_DIR/bench-only.cpio"
cat "$GUEST_DIR/device.cpio" "$GUEST_DIR/bench-only.cpio" >"$GUEST_DIR/bench.cpio"

# The benchmark's arguments travel on the kernel's command line, commas for
# spaces.
arguments=$(IFS=,; echo "--tmpfs-only${*:+,$*}")
guest_boot "$GUEST_DIR/bench.cpio" "guest.mode=cost guest.calls=$BOOT_RUNS \
guest.bench=$(pwd)/build-armhf-bench/bench/hostname_bench guest.args=$arguments" | report
