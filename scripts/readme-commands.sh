#!/usr/bin/env bash
# scripts/readme-commands.sh NAME: prints the shell block of the README that
# follows the line "<!-- commands: NAME -->", as it stands there, so that the
# tests run the README's own commands rather than a copy of them.
# scripts/readme-commands.sh --names: the names of every block, in the
# README's order; fails when a shell block has no name, and so no test.
set -euo pipefail
readme="$(dirname "$0")/../README.md"
if [ "${1:-}" = --names ]; then
  awk '
    /^<!-- commands: .* -->$/ { name = $0; sub(/^<!-- commands: /, "", name); sub(/ -->$/, "", name); next }
    /^```sh$/ {
      if (name == "") { printf "readme-commands: the shell block at README.md:%d has no name\n", NR > "/dev/stderr"; bad = 1 }
      else print name
    }
    { name = "" }
    END { exit bad }' "$readme"
  exit
fi
block=$(awk -v marker="<!-- commands: $1 -->" '
  $0 == marker { found = 1; next }
  found == 1 && /^```/ { found = 2; next }
  found == 2 && /^```/ { exit }
  found == 2 { print }' "$readme")
if [ -z "$block" ]; then
  echo "readme-commands: no block \"$1\" in README.md" >&2
  exit 1
fi
printf '%s\n' "$block"
