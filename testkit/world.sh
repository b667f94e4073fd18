# Sourced by the shell tests: what the installed programs print in the
# sandbox's default world, and a check that runs one there.

# examples/show-host: the host name and eth0's digits.
EXAMPLE_PRINTS="sandbox 001A2B3C4D5E"
# hostname-tool show --json.
TOOL_JSON_PRINTS='{"hostname": "sandbox", "static_hostname": "sandbox", "use_default": 1, "mac": "001A2B3C4D5E"}'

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
