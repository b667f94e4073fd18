#!/usr/bin/env bash
# The tool's help is the one source of its commands: the manual page lists
# the same commands with the same synopses, and every option and exit status
# of the help; the README's command-line section shows each synopsis; each
# exit status means in the manual page and the README what the help says; and
# the bash completion offers what the help lists.
#
# tool_docs_test.sh TOOL MANUAL_PAGE README COMPLETION
set -uo pipefail
tool=$1 manual=$2 readme=$3 completion=$4

source "$(dirname "$0")/../testkit/world.sh"

# "  SYNOPSIS   summary" lines under "Commands:".
mapfile -t synopses < <("$tool" --help | sed -n '/^Commands:/,/^$/p' | awk -F '  +' 'NF > 2 { print $2 }')
commands=()
for synopsis in "${synopses[@]}"; do commands+=("${synopsis%% *}"); done
[ "${#commands[@]}" -gt 0 ] || failed "no commands in the help"

# The manual page as plain text: the COMMANDS section's tags sit at the
# paragraph indent, their text further in (or beside a short tag).
mapfile -t rendered < <(groff -man -Tascii -P-cbou -rHY=0 "$manual" | sed -n '/^COMMANDS/,/^[A-Z]/p')
tags=()
for line in "${rendered[@]}"; do
  [[ $line =~ ^\ {7}[^\ ] ]] && tags+=("${line:7}")
done
lists() { # SYNOPSIS LINE...: whether a line is the synopsis, alone or before its text
  local synopsis=$1 line
  shift
  for line in "$@"; do
    [[ $line == "$synopsis" || $line == "$synopsis "* ]] && return 0
  done
  return 1
}
for synopsis in "${synopses[@]}"; do
  lists "$synopsis" "${tags[@]}" || failed "the manual page's COMMANDS lack '$synopsis'"
done
for tag in "${tags[@]}"; do
  [[ " ${commands[*]} " == *" ${tag%% *} "* ]] || failed "the manual page lists '${tag%% *}', which the tool lacks"
done

# Every option the help names, and every exit status, is a tag of the
# manual page's OPTIONS and EXIT STATUS sections.
section_tags() { # SECTION
  groff -man -Tascii -P-cbou -rHY=0 "$manual" | sed -n "/^$1/,/^[A-Z]/p" |
    sed -n 's/^       \([^ ].*\)/\1/p'
}
mapfile -t option_tags < <(section_tags OPTIONS)
mapfile -t options < <(
  {
    "$tool" --help | sed -n '/^Options/,/^$/p'
    for command in "${commands[@]}"; do "$tool" help "$command" | sed -n '/^Options/,$p'; done
  } | awk '$1 ~ /^-/ { sub(/^ +/, ""); sub(/  .*| [a-z].*/, ""); print }' | sort -u)
for option in "${options[@]}"; do
  lists "$option" "${option_tags[@]}" || failed "the manual page's OPTIONS lack '$option'"
done
mapfile -t status_tags < <(section_tags 'EXIT STATUS')
for status in $("$tool" --help | sed -n '/^Exit status/,$p' | awk '$1 ~ /^[0-9]+$/ { print $1 }'); do
  lists "$status" "${status_tags[@]}" || failed "the manual page's EXIT STATUS lacks $status"
done

# Each status's meaning: the help's words begin the manual page's paragraph
# (which may go on) and are the README's table cell, as written there (its
# code marks aside). Spacing and a first capital are the layout's own.
squeezed() { # TEXT
  local text
  text=$(tr -s ' ' <<<"$1")
  printf '%s' "${text,}"
}
declare -A help_meaning=() manual_meaning=() readme_meaning=()
status=""
while IFS= read -r line; do
  if [[ $line =~ ^\ \ ([0-9]+)\ \ (.*)$ ]]; then
    status=${BASH_REMATCH[1]}
    help_meaning[$status]=${BASH_REMATCH[2]}
  elif [[ -n $status && $line =~ ^\ +(.*)$ ]]; then
    help_meaning[$status]+=" ${BASH_REMATCH[1]}"
  fi
done < <("$tool" --help | sed -n '/^Exit status/,$p')
status=""
while IFS= read -r line; do
  if [[ $line =~ ^\ {7}([0-9]+)\ *(.*)$ ]]; then
    status=${BASH_REMATCH[1]}
    manual_meaning[$status]=${BASH_REMATCH[2]}
  elif [[ -n $status && $line =~ ^\ {8,}(.*)$ ]]; then
    manual_meaning[$status]+=" ${BASH_REMATCH[1]}"
  else
    status=""
  fi
done < <(groff -man -Tascii -P-cbou -rHY=0 "$manual" | sed -n '/^EXIT STATUS/,/^[A-Z]/p')
while IFS= read -r line; do
  [[ $line =~ ^\|\ ([0-9]+)\ \|\ (.*)\ \|$ ]] && readme_meaning[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]//\`/}
done < <(sed -n '/^| exit status | meaning |$/,/^$/p' "$readme")
[ "${#help_meaning[@]}" -gt 0 ] || failed "no exit statuses in the help"
for status in "${!help_meaning[@]}"; do
  meaning=$(squeezed "${help_meaning[$status]}")
  [[ $(squeezed "${manual_meaning[$status]-}") == "$meaning"* ]] ||
    failed "exit status $status: the manual page says '${manual_meaning[$status]-}', the help '$meaning'"
  [[ $(squeezed "${readme_meaning[$status]-}") == "$meaning" ]] ||
    failed "exit status $status: the README says '${readme_meaning[$status]-}', the help '$meaning'"
done
for status in "${!manual_meaning[@]}" "${!readme_meaning[@]}"; do
  [ -n "${help_meaning[$status]-}" ] || failed "exit status $status is not in the help"
done

mapfile -t readme_lines < <(sed -n '/^## Command line/,/^## /p' "$readme" | sed 's/^ *//')
for synopsis in "${synopses[@]}"; do
  lists "$synopsis" "${readme_lines[@]}" || failed "the README's command-line section lacks '$synopsis'"
done

# The completion, as bash calls it for the words typed so far.
# shellcheck source=/dev/null
source "$completion"
completes() { # EXPECTED WORD...
  local expected=$1
  shift
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _hostname_tool
  [ "${COMPREPLY[*]}" = "$expected" ] || failed "completing '$*': '${COMPREPLY[*]}', not '$expected'"
}
completes "${commands[*]}" ""
completes "set set-conf" se
completes "--verbose --help --version" -
completes "show set set-conf strip" help s
completes "--strict --default --help" set-conf --
completes "--json" -v show --j
completes "" set node-
completes "0 1" set-conf --default ""
completes "0 1" set-conf --d ""
completes "1" --verbose set-conf --strict --default 1
completes "" set-conf --default 1 ""
completes "" set-conf node-2 ""

checks_done
echo "tool documents: ok (${#commands[@]} commands)"
