#!/usr/bin/env bash
# What the library costs, in a throwaway sandbox, each figure against its
# bare sequence in the same run (bench/hostname_bench.cpp):
# - each exported function's time per call against the bare system calls it
#   is made of; over 1.10 fails, for the calls of a microsecond or more;
# - the shorter calls' instructions per call under valgrind's callgrind
#   against their bare sequences; over 1.10 fails;
# - SetHostName against the rename, plain and careless writers, on tmpfs
#   and on ext4 on a loop device; over 1.00 x the rename writer on ext4 fails;
# then the fsyncs per file of SetHostName and of the plain writer, and of a
# SetHostNameConf that writes, from a trace (tests/fsync_test.cpp, which
# CTest runs as a test as well).
# Needs root (the loop device). Arguments go to the benchmark (Google
# Benchmark's flags).
source "$(dirname "$0")/lib/setup.sh"

install_packages libbenchmark-dev valgrind e2fsprogs
build_native -DHOSTNAME_BUILD_BENCH=ON >/dev/null
status=0
build/bench/hostname_bench "$@" || status=$?
echo
echo "fsyncs per file, one SetHostName and one plain write, one SetHostNameConf, from strace:"
build/tests/fsync_test | sed -n "s/^fsyncs: /  /p"
exit $status
