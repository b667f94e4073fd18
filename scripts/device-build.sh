#!/usr/bin/env bash
# A device build against a sysroot, as the README shows it: the README's own
# sysroot, device-build and consumer commands (the sysroot made by
# scripts/make-sysroot.sh from our armhf stand-ins; the consumer block runs
# its program through qemu-arm in a sandbox itself), and the other results
# (the example built with CMake, the device build's tool) run so too.
# Also checks that a sysroot without the platform's libraries stops the
# configuration with a message naming each, instead of taking this machine's.
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh

install_armhf_packages
started=$SECONDS
build_native >/dev/null
# The platform's libraries as a sysroot holds them: libNAME.so.
# shellcheck source=/dev/null # generated in the build tree
source build/platform/libraries.sh
sonames=("${PLATFORM_LIBRARIES[@]/#/lib}")
sonames=("${sonames[@]/%/.so}")
source_dir=$PWD
work=$PWD/build-armhf/device-test
sandbox_run=$PWD/build/tests/sandbox-run
source testkit/world.sh
CHECKING="device build"

# The README's commands run from the top of a tree: this one holds the
# sources as links, and the builds they make.
rm -rf "$work"
mkdir -p "$work"
for entry in CMakeLists.txt cmake data examples include platform src tools tests fuzz bench scripts testkit; do
  [ -e "$entry" ] && ln -s "$source_dir/$entry" "$work/$entry"
done
# The native build, whose sandbox the consumer block runs its program in.
ln -s "$source_dir/build" "$work/build"

readme_commands() {
  (cd "$work" && "$source_dir/scripts/readme-commands.sh" "$1" >"$work/$1.sh" &&
    bash -euo pipefail "$work/$1.sh" >"$work/$1.log" 2>&1) ||
    { cat "$work/$1.log"; fail "the README's \"$1\" commands failed"; }
}
# The README's blocks name the sysroot sysroot/ at the top of the tree.
readme_commands "sysroot"
SYSROOT=$work/sysroot

# configure_in SYSROOT: the README's device configuration against another
# sysroot; prints what CMake said.
configure_in() {
  local status=0
  cmake -S . -B "$work/build-refused" -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
    -DCMAKE_SYSROOT="$1" -DHOSTNAME_WERROR=ON -DHOSTNAME_PLATFORM_STANDINS=OFF -DHOSTNAME_BUILD_TESTS=OFF \
    >"$work/refused.log" 2>&1 || status=$?
  rm -rf "$work/build-refused"
  [ "$status" -ne 0 ] || fail "configure accepts the sysroot $1"
  tr -s ' \n' ' ' <"$work/refused.log"
}
# An empty sysroot, and one with every library but the last.
mkdir -p "$work/empty" "$work/partial/usr/lib"
last=${sonames[-1]}
for soname in "${sonames[@]}"; do
  [ "$soname" = "$last" ] || cp -a "$SYSROOT/usr/lib/$soname" "$work/partial/usr/lib/"
done
all=$(printf '%s, ' "${sonames[@]}")
output=$(cd "$work" && configure_in "$work/empty") || exit 1
grep -qF "${all%, } not found in the sysroot" <<<"$output" ||
  fail "a sysroot without the platform's libraries is not reported as such: $output"
output=$(cd "$work" && configure_in "$work/partial") || exit 1
grep -qF "platform's $last not found in the sysroot" <<<"$output" ||
  fail "a sysroot without $last is not reported as such: $output"
echo "a sysroot without the platform's libraries stops the configuration, naming each"

cd "$work"
readme_commands "device build"
readme_commands "device consumer"
# The block's last line, the example run under qemu-arm in the sandbox.
[ "$(tail -n 1 "$work/device consumer.log")" = "$EXAMPLE_PRINTS" ] ||
  { cat "$work/device consumer.log"; fail "the README's device consumer block does not run ./show-host-device"; }
grep -qx "hostname_DIR:PATH=$SYSROOT/usr/lib/cmake/hostname" build-example-device/CMakeCache.txt ||
  fail "find_package found another hostname package"
run=("$sandbox_run" --bind "$work" env LD_LIBRARY_PATH="$SYSROOT/usr/lib" qemu-arm)
prints_in_world "$EXAMPLE_PRINTS" "${run[@]}" build-example-device/show-host ||
  fail "build-example-device/show-host"
prints_in_world "$TOOL_JSON_PRINTS" "${run[@]}" "$SYSROOT/usr/bin/hostname-tool" show --json ||
  fail "the device build's tool"
echo "the README's device build and consumer commands work against the sysroot, and all runs on armhf"
echo "device build stage: $((SECONDS - started)) s"
