#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs its tests with plain CTest: any report ends its
# process with a failure (leaks included, at each process's exit). The
# sanitizer build leaves out the allocation counter, which replaces malloc as
# the sanitizer's allocator does, and the package test, which builds a plain
# program against the installed library and runs natively.
source "$(dirname "$0")/lib/setup.sh"

started=$SECONDS
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
ctest --preset asan -j "$(nproc)" || status=1
echo "sanitizer stage: $((SECONDS - started)) s"
exit "$status"
