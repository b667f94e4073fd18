#!/usr/bin/env bash
# No binary of the build tree lets the loader search the current folder: an
# empty entry of a run path (leading, trailing or doubled ':', or an empty
# run path) is the folder a program is started from, so a libc.so.6 planted
# there would run in every program of the tree, as root when the tests run
# as root. Every ELF file of the tree is checked, then the tool is started
# from a folder holding such a file.
#
# runpath_test.sh BINARY_DIR READELF [EMULATOR...] TOOL
set -uo pipefail
binary_dir=$1 readelf=$2
shift 2
run_tool=("$@")

source "$(dirname "$0")/../testkit/world.sh"

# The ARM guest's root (guest/) holds copies and Debian's own libraries, not
# the build's binaries. Other tests write into the tree as this one reads it: a file that is not
# (or not yet) a whole ELF file is no binary of the build.
checked=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  dynamic=$("$readelf" -dW "$file" 2>/dev/null) || continue
  checked=$((checked + 1))
  while IFS= read -r path; do
    case ":$path:" in
      *::*) failed "${file#"$binary_dir"/}: run path [$path] has an empty entry" ;;
    esac
  done < <(printf '%s\n' "$dynamic" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
done < <(find "$binary_dir" -path "$binary_dir/guest" -prune -o -type f -print0)
[ "$checked" -gt 0 ] || failed "no ELF file in $binary_dir"

# A C library that is no library at all, in the folder the tool starts in.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: >"$scratch/libc.so.6"
printed=$(cd "$scratch" && "${run_tool[@]}" --version 2>&1)
status=$?
if [ "$status" -ne 0 ] || [[ $printed != "hostname-tool (libhostname) "* ]]; then
  failed "the tool started from a folder with an empty libc.so.6: exit $status: $printed"
fi

checks_done
echo "runpath: $checked ELF files, no empty run path entry; the tool ignores the current folder"
