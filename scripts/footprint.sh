#!/usr/bin/env bash
# The footprint of the device's library: the armhf libhostname.so as it
# ships, installed for the prefix /usr (as its package installs it) and
# stripped. Prints its size, what it needs at run time and what it exports,
# and fails when it needs anything but the C library (with its loader) and
# the platform's libraries, exports anything but the eight functions,
# carries a run path, exception or unwind tables, imports the C++ runtime or
# the heap, or pads its segments to more than the device's 4 KiB pages. Also
# prints what the hardening costs the library, and fails unless the library
# and the tool are the same bytes from any build folder.
#
# The tool is held to the same: it may need only the C library and
# libhostname, and neither a run path, the C++ runtime, the unwinder nor
# their tables.
#
# scripts/footprint.sh [BUILD]: the armhf tree BUILD (or the tree of the
# library BUILD names, BUILD/libhostname.so); without an argument,
# build-armhf/, built first.
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh

install_armhf_packages
build=${1:-}
if [ -z "$build" ]; then
  configure_armhf
  cmake --build build-armhf --target hostname hostname-tool -j "$(nproc)" >/dev/null
  build="build-armhf"
fi
[ -d "$build" ] || build=$(dirname "$build")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# install_for_usr BUILD STAGE COMPONENT...: the components of BUILD installed
# into STAGE for the prefix /usr.
install_for_usr() {
  local build=$1 stage=$2 component
  shift 2
  for component in "$@"; do
    DESTDIR=$stage cmake --install "$build" --prefix /usr --component "$component" >/dev/null
  done
}
installed() { # STAGE PATTERN: the installed binary (not a link to it) in STAGE
  find "$1" -type f -path "$2"
}

install_for_usr "$build" "$scratch/installed" runtime tool
library=$(installed "$scratch/installed" '*/lib/*libhostname.so.*.*.*')
tool=$(installed "$scratch/installed" '*/bin/hostname-tool')

# The loader is the C library's too: on ARM the stack protector's guard value
# (__stack_chk_guard) is the loader's.
LOADER=ld-linux-armhf.so.3
# shellcheck source=/dev/null # generated in the build tree
source "$build/platform/libraries.sh"
platform_needed=("${PLATFORM_LIBRARIES[@]/#/lib}")
ALLOWED_NEEDED="libc.so.6 $LOADER ${platform_needed[*]/%/.so}"
EXPORTS="GetHostName GetHostNameConf GetMACAddr GetRequestedHostName SetDefaultHostName
SetHostName SetHostNameConf StripMACAddress"
PAGE=4096

readelf=arm-linux-gnueabihf-readelf
stripped=$scratch/libhostname.stripped
tool_stripped=$scratch/hostname-tool.stripped
plain=$scratch/libhostname.plain
arm-linux-gnueabihf-strip --strip-all -o "$stripped" "$library"
arm-linux-gnueabihf-strip --strip-all -o "$tool_stripped" "$tool"

source testkit/world.sh

read -r text data bss _ < <(arm-linux-gnueabihf-size "$stripped" | tail -n 1)
needed=$($readelf -dW "$stripped" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
# Defined symbols of the dynamic table that other objects can bind to.
exported=$($readelf --dyn-syms -W "$stripped" |
  awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $6 != "HIDDEN" { print $8 }' | sort | tr '\n' ' ')
imports=$($readelf --dyn-syms -W "$stripped" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
alignments=$($readelf -lW "$stripped" | awk '$1 == "LOAD" { print $NF }' | sort -u | tr '\n' ' ')
tables=$($readelf -SW "$stripped" |
  grep -oE '\.(ARM\.exidx|ARM\.extab|gcc_except_table)[^ ]*' | sort -u | tr '\n' ' ' || true)
eh_frame=$($readelf -SW "$stripped" | awk '$2 == ".eh_frame" { print $6 }')

run_path=$($readelf -dW "$stripped" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')

echo "library:   $library (armhf, installed for /usr from $build, stripped)"
echo "size:      $(stat -c %s "$stripped") bytes (text $text, data $data, bss $bss)"
echo "NEEDED:    $needed"
echo "run path:  ${run_path:-none}"
echo "exported:  $exported"
echo "alignment: $alignments"
echo "tables:    ${tables:-none} (.eh_frame $((16#${eh_frame:-0})) bytes)"

for name in $needed; do
  [[ " $ALLOWED_NEEDED " == *" $name "* ]] || failed "needs $name"
done
[ "$exported" = "$(tr -s ' \n' '\n' <<<"$EXPORTS" | sort | tr '\n' ' ')" ] ||
  failed "exports other than the eight functions"
for alignment in $alignments; do
  [ $((alignment)) -le $PAGE ] || failed "segments aligned to $alignment"
done
[ -z "$run_path" ] || failed "a run path under /usr: $run_path"
[ -z "$tables" ] || failed "exception or unwind tables: $tables"
# The C++ runtime and the unwinder (its personality routines included), and
# the heap: none of them may be called from the library itself.
runtime=$(echo "$imports" |
  grep -E '^(_Z|__cxa_|__gxx_|_Unwind_|__aeabi_unwind_cpp_|malloc$|calloc$|realloc$|free$)' |
  grep -vx '__cxa_finalize' | tr '\n' ' ' || true)
[ -z "$runtime" ] || failed "imports $runtime"

# --- The tool ------------------------------------------------------------------
TOOL_ALLOWED_NEEDED="libc.so.6 $LOADER libhostname.so.1"
tool_needed=$($readelf -dW "$tool_stripped" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
tool_run_path=$($readelf -dW "$tool_stripped" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
tool_tables=$($readelf -SW "$tool_stripped" |
  grep -oE '\.(ARM\.extab|gcc_except_table)[^ ]*' | sort -u | tr '\n' ' ' || true)
tool_runtime=$($readelf --dyn-syms -W "$tool_stripped" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' |
  grep -E '^(_Z|__cxa_|__gxx_|_Unwind_|__aeabi_unwind_cpp_)' | grep -vx '__cxa_finalize' | tr '\n' ' ' || true)
echo "tool:      $tool (armhf, installed, stripped), $(stat -c %s "$tool_stripped") bytes"
echo "NEEDED:    $tool_needed"
for name in $tool_needed; do
  [[ " $TOOL_ALLOWED_NEEDED " == *" $name "* ]] || failed "the tool needs $name"
done
[ -z "$tool_run_path" ] || failed "the tool has a run path under /usr: $tool_run_path"
[ -z "$tool_tables" ] || failed "the tool has exception tables: $tool_tables"
[ -z "$tool_runtime" ] || failed "the tool imports $tool_runtime"

# What the hardening costs: the same library built without it (the preset
# armhf-plain), installed and stripped alike.
plain_build="build-armhf-plain"
cmake --preset armhf-plain >/dev/null
cmake --build --preset armhf-plain -j "$(nproc)" >/dev/null
install_for_usr "$plain_build" "$scratch/plain" runtime
arm-linux-gnueabihf-strip --strip-all -o "$plain" "$(installed "$scratch/plain" '*/lib/*libhostname.so.*.*.*')"
hardened_size=$(stat -c %s "$stripped")
plain_size=$(stat -c %s "$plain")
read -r plain_text plain_data _ < <(arm-linux-gnueabihf-size "$plain" | tail -n 1)
echo "hardening: text $((text - plain_text)) bytes, data $((data - plain_data)) bytes, file $((hardened_size - plain_size)) bytes (without it: $plain_size bytes, text $plain_text, data $plain_data)"

# The same bytes from any build folder: the library and the tool of the
# device's build (the preset armhf-device, in two folders whose paths differ
# in length), installed for /usr, debug information and all. Nothing of the
# build folder's path may be built into them: the build ID hashes every
# byte, and a longer string table can move the data segment to the next page.
#
# build_in FOLDER [CMAKE ARGUMENT]...: the device's library and tool built in
# FOLDER and installed for /usr into FOLDER.installed.
build_in() {
  local folder=$1
  shift
  cmake --preset armhf-device -B "$folder" "$@" >/dev/null
  cmake --build "$folder" --target hostname hostname-tool -j "$(nproc)" >/dev/null
  install_for_usr "$folder" "$folder.installed" runtime tool
}
# same_from FOLDER FOLDER PATTERN: whether the installed files of PATTERN
# from the two builds are the same bytes; prints their name and size.
same_from() {
  local first second
  first=$(installed "$1.installed" "$3")
  second=$(installed "$2.installed" "$3")
  echo "$(basename "$first"), $(stat -c %s "$first") bytes"
  cmp -s "$first" "$second"
}
binaries=('*/lib/*libhostname.so.*.*.*' '*/bin/hostname-tool')
folders=("$scratch/a" "$scratch/a-much-longer-folder-name-for-the-second-build")
for folder in "${folders[@]}"; do build_in "$folder"; done
for pattern in "${binaries[@]}"; do
  if what=$(same_from "${folders[@]}" "$pattern"); then
    echo "build folder: $what, the same from ${#folders[0]}- and ${#folders[1]}-character paths"
  else
    failed "$what: differs with the build folder's path"
  fi
done
# And the check itself: the same two builds with a compiler that drops the
# tree's prefix maps (a launcher in front of it) must differ, or the
# comparison could not see a path built in.
cat >"$scratch/without-maps" <<'EOF'
#!/bin/sh
# The compiler without the tree's prefix maps.
for word; do
  shift
  case $word in -fmacro-prefix-map=* | -fdebug-prefix-map=*) ;; *) set -- "$@" "$word" ;; esac
done
exec "$@"
EOF
chmod +x "$scratch/without-maps"
for folder in "${folders[@]}"; do
  build_in "$folder-without-maps" -DCMAKE_C_COMPILER_LAUNCHER="$scratch/without-maps" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$scratch/without-maps"
done
for pattern in "${binaries[@]}"; do
  if what=$(same_from "${folders[@]/%/-without-maps}" "$pattern"); then
    failed "$what: the same from both folders even without the prefix maps: the comparison sees no path"
  else
    echo "build folder: $what, differs between the folders without the prefix maps, as it must"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "footprint: $failures failure(s)"
  exit 1
fi
echo "footprint: ok"
