#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole suite there: any report ends its test with a
# failure (leaks included, at each test program's exit).
source "$(dirname "$0")/setup.sh"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHOSTNAME_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The package test builds a plain program against the installed library, which
# cannot load an instrumented one; it runs in the native build.
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -E '^package_test$'

