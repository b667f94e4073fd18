#!/usr/bin/env bash
# Times each exported function against the bare system calls it is made of,
# in a throwaway sandbox, and prints each one's ratio; fails when a ratio is
# over 1.10. Arguments go to the benchmark (Google Benchmark's flags).
source "$(dirname "$0")/setup.sh"

install_packages libbenchmark-dev
build_native -DHOSTNAME_BUILD_BENCH=ON >/dev/null
build/bench/hostname_bench "$@"
