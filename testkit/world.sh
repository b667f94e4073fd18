# shellcheck shell=bash
# Sourced by the shell tests and the stages: how a check says it failed, what
# the installed programs print in the sandbox's default world, and a check
# that runs one there.

# A failed check is one line (or a few) on standard error that says what
# failed, after the name the script gives itself in CHECKING (FAIL when it
# gives none):
# - fail MESSAGE...: a failure the script cannot go on from; it ends there,
#   with status 1 (in a command substitution, the substitution does);
# - failed MESSAGE...: one failed check among others; the script goes on, so
#   that a run shows every failure, and ends with checks_done;
# - check WHAT EXPECTED ACTUAL: failed, showing both, unless ACTUAL is
#   EXPECTED;
# - checks_done: ends the script with status 1 if a check failed, else goes on.
failures=0
fail() {
  echo "${CHECKING:-FAIL}: $*" >&2
  exit 1
}
failed() {
  echo "${CHECKING:-FAIL}: $*" >&2
  failures=$((failures + 1))
}
check() {
  [ "$2" = "$3" ] || failed "$(printf '%s\n  expected: %q\n  actual:   %q' "$1" "$2" "$3")"
}
checks_done() {
  [ "$failures" -eq 0 ] || exit 1
}

# What the programs print, read by the scripts that source this file.
# shellcheck disable=SC2034
{
# examples/show-host: the host name and eth0's digits.
EXAMPLE_PRINTS="sandbox 001A2B3C4D5E"
# hostname-tool show --json.
TOOL_JSON_PRINTS='{"hostname": "sandbox", "static_hostname": "sandbox", "use_default": 1, "mac": "001A2B3C4D5E"}'
}

# prints_in_world EXPECTED SANDBOX_RUN [ARG...]: runs the sandbox with the
# arguments (options, then the command) and fails unless the command
# succeeds and prints EXPECTED.
prints_in_world() {
  local expected=$1 output
  shift
  output=$("$@") || { echo "${*: -1}: failed in the sandbox" >&2; return 1; }
  [ "$output" = "$expected" ] && return 0
  echo "$*: printed '$output', not '$expected'" >&2
  return 1
}
