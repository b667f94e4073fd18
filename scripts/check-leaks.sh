#!/usr/bin/env bash
# Runs every test program of build/ under valgrind's memcheck: any memory
# error, any block definitely lost, or any descriptor the process opened and
# left open at exit fails the run. Each test checks after its calls that the
# hook library is no longer mapped. Expects build/ built (scripts/test.sh).
source "$(dirname "$0")/lib/setup.sh"
install_packages valgrind

logs=build/valgrind
rm -rf "$logs"
mkdir -p "$logs"

# Left out under valgrind:
# - the soak runs: 100,000 calls each are too slow there, and the native and
#   sanitizer runs make them;
# - creating a file with no descriptor left: valgrind lets the kernel open
#   (and truncate) the file before it applies its own descriptor limit, so
#   the file changes where on the device it would not.
# - alloc_test: it replaces malloc to count the calls, and so does valgrind.
# - the stop points: the library runs in the programs they stop (strace's,
#   outside valgrind), and a thousand stops under valgrind take minutes.
filter='-*Soak*:*NoDescriptors_SetHostName*:*StopPoints*'

# Descriptors open at exit that the process did not inherit.
leaked_descriptors() {
  # Entries read "Open file descriptor N: path" or "Open AF_INET socket N: ...",
  # each followed by where it was opened or by "<inherited from parent>".
  awk '/== Open / { entry = $0; getline; if ($0 !~ /inherited from parent/) print entry }' "$1"
}

failed=0
stage_started=$SECONDS
for test in build/tests/*_test; do
  name=$(basename "$test")
  [ "$name" = alloc_test ] && continue
  started=$SECONDS
  status=0
  valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite \
    --track-fds=yes --child-silent-after-fork=yes --error-exitcode=99 \
    --suppressions=scripts/valgrind.supp --log-file="$logs/$name.%p.log" \
    "$test" --gtest_filter="$filter" >"$logs/$name.out" 2>&1 || status=$?
  for log in "$logs/$name".*.log; do
    if [ -n "$(leaked_descriptors "$log")" ]; then
      echo "$name: descriptors left open (see $log):" >&2
      leaked_descriptors "$log" >&2
      status=98
    fi
  done
  if [ "$status" -ne 0 ]; then
    echo "valgrind: $name failed ($status); see $logs/$name.out and $logs/$name.*.log" >&2
    failed=1
  else
    echo "valgrind: $name clean ($((SECONDS - started)) s)"
  fi
done
echo "valgrind stage: $((SECONDS - stage_started)) s"
exit "$failed"
