#!/usr/bin/env bash
# The Debian packages for a device's feed, for amd64 and armhf: built with
# CPack from trees configured for /usr (build-deb/, build-deb-armhf/), each
# checked with lintian (no error), for files in two packages, and with
# hardening-check on the library and the tool; then installed with
# `dpkg --root` into a throwaway root inside a sandbox, where the installed
# tool and the example built against that root run.
source "$(dirname "$0")/setup.sh"
source scripts/armhf.sh

install_packages dpkg-dev fakeroot file lintian devscripts binutils
install_armhf_packages
started=$SECONDS
build_native >/dev/null
sandbox_run=$PWD/build/tests/sandbox-run
source testkit/world.sh

fail() {
  echo "packages: $*" >&2
  exit 1
}

# build_packages FOLDER [CMAKE ARG...]: the packages of a tree configured for
# /usr, without the tests. dpkg-shlibdeps finds our own libraries in the tree.
build_packages() {
  local folder=$1
  shift
  cmake -S . -B "$folder" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr -DHOSTNAME_WERROR=ON -DHOSTNAME_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$folder" -j "$(nproc)" >/dev/null
  rm -rf "$folder/packages"
  (cd "$folder" && LD_LIBRARY_PATH=$PWD:$PWD/platform cpack >cpack.log 2>&1) ||
    { cat "$folder/cpack.log"; fail "cpack failed in $folder"; }
}

# check_packages FOLDER: lintian, and no file in two packages.
check_packages() {
  local folder=$1 report
  report=$(lintian --tag-display-limit 0 "$folder"/packages/*.deb 2>&1 | grep -v '^running with root' || true)
  printf '%s\n' "$report" | grep -q '^E: ' && { printf '%s\n' "$report"; fail "lintian reports errors in $folder"; }
  echo "lintian: $(printf '%s\n' "$report" | grep -c '^W: ' || true) warnings, no error ($folder)"
  local twice
  twice=$(for deb in "$folder"/packages/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
    grep -v '/$' | sort | uniq -d)
  [ -z "$twice" ] || fail "files in two packages: $twice"
  for deb in "$folder"/packages/*.deb; do
    echo "  $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  done
}

# install_root FOLDER ARCH: a throwaway root with every package of FOLDER
# installed by dpkg, inside a sandbox: the maintainer scripts (ldconfig) run
# there, never on this machine. Prints the root.
install_root() {
  local folder=$1 arch=$2 root=$PWD/$1/root
  rm -rf "$root"
  mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
  touch "$root/var/lib/dpkg/status"
  "$sandbox_run" --bind "$root" sh -c "
    dpkg --root='$root' --add-architecture $arch &&
    dpkg --root='$root' --force-depends --force-script-chrootless -i $PWD/$folder/packages/*.deb" \
    >"$folder/dpkg.log" 2>&1 || { cat "$folder/dpkg.log"; fail "dpkg -i failed in $folder"; }
  echo "$root"
}

# run_installed ROOT LIBDIR CC [EMULATOR]: the installed tool, and the example
# built against the root with its pkg-config file, in a sandbox world.
run_installed() {
  local root=$1 libdir=$2 cc=$3 emulator=${4:-}
  PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig PKG_CONFIG_PATH="" \
    bash -c "$cc -o '$root/show-host' examples/show-host.c \$(pkg-config --cflags --libs hostname)" ||
    fail "the example does not build against $root"
  # shellcheck disable=SC2206
  local run=("$sandbox_run" --bind "$root" env LD_LIBRARY_PATH="$root/$libdir" $emulator)
  prints_in_world "$TOOL_JSON_PRINTS" "${run[@]}" "$root/usr/bin/hostname-tool" show --json ||
    fail "the installed tool"
  prints_in_world "$EXAMPLE_PRINTS" "${run[@]}" "$root/show-host" || fail "the example"
  echo "installed in $root: the tool and the example run"
}

# hardened ROOT LIBDIR: hardening-check on the installed library and tool.
# Control-flow protection is built where the compiler has it (x86), but
# Debian 12's C start files lack its property note, so no program linked
# with them can show it; the check leaves it out.
hardened() {
  hardening-check --nocfprotection "$1/$2/libhostname.so.1.0.0" "$1/usr/bin/hostname-tool" 2>/dev/null ||
    fail "hardening-check fails"
}

build_packages build-deb
check_packages build-deb
root=$(install_root build-deb amd64)
hardened "$root" usr/lib/x86_64-linux-gnu
run_installed "$root" usr/lib/x86_64-linux-gnu cc

build_packages build-deb-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
check_packages build-deb-armhf
root=$(install_root build-deb-armhf armhf)
hardened "$root" usr/lib
run_installed "$root" usr/lib arm-linux-gnueabihf-gcc qemu-arm
echo "packages stage: $((SECONDS - started)) s"
