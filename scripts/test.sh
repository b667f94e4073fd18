#!/usr/bin/env bash
# Builds everything and runs every test, each in its own throwaway sandbox.
source "$(dirname "$0")/setup.sh"

build_native
ctest --test-dir build --output-on-failure -j "$(nproc)"

# --- Device architecture ---------------------------------------------------
# The same suite built for the device's 32-bit ARM, every test binary run
# through qemu-arm, then the device library's footprint.
source scripts/armhf.sh
armhf_started=$SECONDS
install_armhf_packages
build_armhf
ctest --test-dir build-armhf --output-on-failure -j "$(nproc)"
scripts/footprint.sh build-armhf/libhostname.so
echo "armhf stage: $((SECONDS - armhf_started)) s"
# What each exported function costs over its bare system calls, natively.
scripts/bench.sh

# --- Reliability: leaks, sanitizers, fuzzing ----------------------------------
# Each its own stage; the fuzz runs are short unless CI=true (see fuzz.sh).
scripts/check-leaks.sh
scripts/check-sanitizers.sh
scripts/fuzz.sh
