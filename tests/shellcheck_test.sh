#!/usr/bin/env bash
# Every shell script of the tree passes shellcheck with nothing to report, at
# any severity: the files git tracks that end in .sh or .bash, or whose first
# line starts a shell (the CI entry, the packages' maintainer scripts, the
# init script's template). The tree's .shellcheckrc says where the sourced
# files are.
#
# Usage: shellcheck_test.sh SOURCE_DIR SHELLCHECK
set -uo pipefail
source_dir=$1 shellcheck=$2
cd "$source_dir" || exit 1
source testkit/world.sh

tracked=$(git ls-files 2>/dev/null) || { echo "not a git checkout: no list of the tree's files"; exit 77; }
scripts=()
while IFS= read -r file; do
  case $file in
  *.sh | *.bash) scripts+=("$file") ;;
  *) head -n 1 "$file" | grep -Eq '^#!.*[/ ](ba|da)?sh( |$)' && scripts+=("$file") ;;
  esac
done <<<"$tracked"
[ "${#scripts[@]}" -gt 0 ] || fail "no shell script found"
"$shellcheck" "${scripts[@]}" || failed "shellcheck reports the above"
echo "shellcheck: ${#scripts[@]} scripts"
checks_done
