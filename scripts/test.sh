#!/usr/bin/env bash
# Builds everything and runs every test, each in its own throwaway sandbox.
source "$(dirname "$0")/setup.sh"

build_native
ctest --test-dir build --output-on-failure -j "$(nproc)"

# --- Reliability: leaks, sanitizers, fuzzing ----------------------------------
# Each its own stage; the fuzz runs are short unless CI=true (see fuzz.sh).
scripts/check-leaks.sh
scripts/check-sanitizers.sh
scripts/fuzz.sh
