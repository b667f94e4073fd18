#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs every test program there, all at once: any report ends
# its program with a failure (leaks included, at each program's exit).
source "$(dirname "$0")/setup.sh"

started=$SECONDS
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHOSTNAME_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Left out: alloc_test replaces malloc to count the calls, which the
# sanitizer's own allocator cannot share. (The package test, a CTest script,
# builds a plain program against the installed library; it runs natively.)
logs=build-asan/logs
rm -rf "$logs"
mkdir -p "$logs"
run_one() {
  local test=$1 name
  name=$(basename "$test")
  if "$test" >"$logs/$name.log" 2>&1; then
    echo "sanitizers: $name clean"
  else
    echo "sanitizers: $name FAILED; see $logs/$name.log" >&2
    return 1
  fi
}
export -f run_one
export logs
status=0
find build-asan/tests -maxdepth 1 -name '*_test' -type f ! -name alloc_test | sort |
  xargs -P "$(nproc)" -I{} bash -c 'run_one {}' || status=1
echo "sanitizer stage: $((SECONDS - started)) s"
exit "$status"
