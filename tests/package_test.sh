#!/usr/bin/env bash
# Installs the build into a staging folder, as a firmware build does into its
# sysroot, builds the example program against it with find_package and with
# pkg-config, and runs both, and the installed tool, in a sandbox world.
# Usage: package_test.sh SOURCE_DIR BINARY_DIR LIBDIR CMAKE C_COMPILER
set -euo pipefail
source_dir=$1 binary_dir=$2 libdir=$3 cmake=$4 cc=$5
work=$binary_dir/package-test
stage=$work/stage
sandbox_run=$binary_dir/tests/sandbox-run

fail() {
  echo "package test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/pkg-config"
"$cmake" --install "$binary_dir" --prefix "$stage" >/dev/null
"$cmake" --install "$binary_dir" --prefix "$stage" --component standins >/dev/null

for file in "$libdir/libhostname.so.1.0.0" include/hostname.h "$libdir/pkgconfig/hostname.pc" \
  "$libdir/cmake/hostname/hostnameConfig.cmake" "$libdir/cmake/hostname/hostnameConfigVersion.cmake" \
  bin/hostname-tool share/man/man1/hostname-tool.1 share/bash-completion/completions/hostname-tool \
  "$libdir/libdbgout.so" "$libdir/libfeaturedefine.so" "$libdir/libiniparser.so" "$libdir/libunix.so"; do
  [ -f "$stage/$file" ] || fail "$file is not installed"
done
# The start-up files are a component of their own, left out unless asked
# for; the init script's folder is absolute, so they go below a DESTDIR.
[ -z "$(find "$stage" -name 'hostname-tool.service' -o -path '*/init.d/*')" ] ||
  fail "the start-up files are installed without being asked for"
DESTDIR="$work/startup" "$cmake" --install "$binary_dir" --component startup >/dev/null
[ -n "$(find "$work/startup" -path '*/lib/systemd/system/hostname-tool.service')" ] ||
  fail "the systemd unit is not installed"
[ -n "$(find "$work/startup" -path '*/init.d/hostname-tool' -perm -u+x)" ] ||
  fail "the init script is not installed"
[ "$(readlink "$stage/$libdir/libhostname.so")" = libhostname.so.1 ] || fail "no link libhostname.so"
[ "$(readlink "$stage/$libdir/libhostname.so.1")" = libhostname.so.1.0.0 ] || fail "no link libhostname.so.1"
objdump -p "$stage/$libdir/libhostname.so.1.0.0" | grep -Eq 'SONAME +libhostname\.so\.1$' ||
  fail "the library's SONAME is not libhostname.so.1"

# find_package, with nothing but the staging folder to find it in.
"$cmake" -S "$source_dir/examples" -B "$work/cmake" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >/dev/null
grep -qx "hostname_DIR:PATH=$stage/$libdir/cmake/hostname" "$work/cmake/CMakeCache.txt" ||
  fail "find_package found another hostname package"
"$cmake" --build "$work/cmake" >/dev/null

# pkg-config, with the staging folder as its only search path. The platform
# libraries that libhostname needs are found beside it at link time.
PKG_CONFIG_LIBDIR="$stage/$libdir/pkgconfig" PKG_CONFIG_PATH="" \
  make -s -C "$source_dir/examples" OUT="$work/pkg-config" CC="$cc" \
  LDFLAGS="-Wl,-rpath-link,$stage/$libdir"

for program in "$work/cmake/show-host" "$work/pkg-config/show-host" "$stage/bin/hostname-tool show --json"; do
  # shellcheck disable=SC2086
  output=$("$sandbox_run" env LD_LIBRARY_PATH="$stage/$libdir" $program) || fail "$program failed"
  case $program in
    *hostname-tool*) expected='{"hostname": "sandbox", "static_hostname": "sandbox", "use_default": 1, "mac": "001A2B3C4D5E"}' ;;
    *) expected="sandbox 001A2B3C4D5E" ;;
  esac
  [ "$output" = "$expected" ] || fail "$program printed '$output', not '$expected'"
done
echo "the staged package builds the example both ways, and it runs"
