#!/usr/bin/env bash
# Runs the README's own commands as they stand there, each block in a fresh
# shell from the top of a tree: stages the build as a firmware build does
# (DESTDIR) and checks what is installed, builds the example against the
# stage with pkg-config and with find_package, with nothing added, puts the
# start-up files of a tree configured for /usr into an image's root and
# enables the unit there, and runs the staged tool in a sandbox.
# Runs both programs, and the staged tool by its own RUNPATH, in a sandbox
# world. The README's device blocks are scripts/device-build.sh's.
# Usage: package_test.sh SOURCE_DIR BINARY_DIR PREFIX LIBDIR CMAKE
set -euo pipefail
source_dir=$1 binary_dir=$2 prefix=$3 libdir=$4 cmake=$5
work=$binary_dir/package-test
sandbox_run=$binary_dir/tests/sandbox-run
source "$source_dir/testkit/world.sh"
CHECKING="package test"

# The README's commands run from the top of a tree: this one has the build
# as build/ and the sources they name and configure.
rm -rf "$work"
mkdir -p "$work"
ln -s "$binary_dir" "$work/build"
for entry in CMakeLists.txt cmake data examples include packaging platform scripts src tools; do
  ln -s "$source_dir/$entry" "$work/$entry"
done
cd "$work"
PATH="$(dirname "$cmake"):$PATH"
export PATH
readme_commands() {
  "$source_dir/scripts/readme-commands.sh" "$1" > "$work/$1.sh"
  env -u PREFIX -u PKG_CONFIG_PATH bash -euo pipefail "$work/$1.sh" >"$work/$1.log" 2>&1 ||
    { cat "$work/$1.log"; fail "the README's \"$1\" commands failed"; }
}

# Every shell block of the README is run, here or by the device build.
names=$("$source_dir/scripts/readme-commands.sh" --names | tr '\n' ',')
[ "$names" = "native install,native consumer,enable start-up,sysroot,device build,device consumer,sandbox," ] ||
  fail "the README's blocks are $names: each needs its run here or in scripts/device-build.sh"

readme_commands "native install"
stage=$work/stage
installed=$stage$prefix
# shellcheck source=/dev/null # generated in the build tree
source "$binary_dir/platform/libraries.sh"
platform_files=("${PLATFORM_LIBRARIES[@]/#/$libdir/lib}")
for file in "$libdir/libhostname.so.1.0.0" include/hostname.h "$libdir/pkgconfig/hostname.pc" \
  "$libdir/cmake/hostname/hostnameConfig.cmake" "$libdir/cmake/hostname/hostnameConfigVersion.cmake" \
  "$libdir/cmake/hostname/hostnameTargets.cmake" bin/hostname-tool share/man/man1/hostname-tool.1 \
  share/bash-completion/completions/hostname-tool "${platform_files[@]/%/.so}"; do
  [ -f "$installed/$file" ] || fail "$file is not installed"
done
[ "$(cat "$installed/etc/defconfig/hostname.conf")" = $'[hostname]\nuse_default = 1' ] ||
  fail "etc/defconfig/hostname.conf of the prefix is not the default configuration"
# Debian's own files (copyright, changelog, lintian's overrides) are the
# packages' alone.
[ -z "$(find "$stage" -path '*/share/doc/*' -o -path '*/share/lintian/*')" ] ||
  fail "an install of the tree holds Debian's package files"
# The start-up files are a component of their own, left out unless asked
# for.
[ -z "$(find "$stage" -name 'hostname-tool.service' -o -path '*/init.d/*')" ] ||
  fail "the start-up files are installed without being asked for"

[ "$(readlink "$installed/$libdir/libhostname.so")" = libhostname.so.1 ] || fail "no link libhostname.so"
[ "$(readlink "$installed/$libdir/libhostname.so.1")" = libhostname.so.1.0.0 ] || fail "no link libhostname.so.1"
objdump -p "$installed/$libdir/libhostname.so.1.0.0" | grep -Eq 'SONAME +libhostname\.so\.1$' ||
  fail "the library's SONAME is not libhostname.so.1"

# The README's consumer commands, with nothing of this machine's to find a
# package in.
export CMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
readme_commands "native consumer"
grep -qx "hostname_DIR:PATH=$installed/$libdir/cmake/hostname" build-example/CMakeCache.txt ||
  fail "find_package found another hostname package"

# The programs with the staged library; the tool with nothing but its own
# RUNPATH.
lib=$installed/$libdir
prints_in_world "$EXAMPLE_PRINTS" "$sandbox_run" env LD_LIBRARY_PATH="$lib" ./show-host || fail "./show-host"
prints_in_world "$EXAMPLE_PRINTS" "$sandbox_run" env LD_LIBRARY_PATH="$lib" build-example/show-host ||
  fail "build-example/show-host"
prints_in_world "$TOOL_JSON_PRINTS" "$sandbox_run" "$installed/bin/hostname-tool" show --json ||
  fail "the staged tool"

# The start-up files of a tree configured for the device's prefix, in an
# image's root where its init finds them, and the unit enabled there.
readme_commands "enable start-up"
image=$work/device-root
unit=$image/usr/lib/systemd/system/hostname-tool.service
[ -f "$unit" ] || fail "the systemd unit is not in the image's /usr/lib/systemd/system"
grep -qx 'ExecStart=/usr/bin/hostname-tool boot' "$unit" || fail "the image's unit does not start /usr/bin/hostname-tool"
[ -x "$image/etc/init.d/hostname-tool" ] || fail "the init script is not in the image's /etc/init.d"
grep -qx 'TOOL=/usr/bin/hostname-tool' "$image/etc/init.d/hostname-tool" ||
  fail "the image's init script does not run /usr/bin/hostname-tool"
[ "$(readlink "$image/etc/systemd/system/sysinit.target.wants/hostname-tool.service")" = \
  /usr/lib/systemd/system/hostname-tool.service ] || fail "the README's commands do not enable the unit"
[ -z "$(find "$image" -path '*/local/*')" ] || fail "the image holds files under /usr/local"

readme_commands "sandbox"
grep -qx "hostname: sandbox" "$work/sandbox.log" || { cat "$work/sandbox.log"; fail "the README's sandbox command"; }
echo "the README's commands stage the build, build the example both ways against it, enable the unit in an image; all runs"
