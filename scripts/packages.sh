#!/usr/bin/env bash
# The Debian packages for a device's feed, for amd64 and armhf: built by a
# plain `cpack -G DEB` in trees configured for /usr (build-deb/,
# build-deb-armhf/), each checked with lintian (no error), for files in two
# packages, and with hardening-check on the library and the tool. Then, with
# `dpkg --root` in throwaway roots that hold Debian's libiniparser-dev:
# the library and the tool without a platform package are refused, naming
# it; every package installs beside Debian's, the tool's start-up files are
# enabled (and gone on purge), and the installed tool and the example built
# against that root run; with the root as /, a person's first commands there
# (set-conf node-22, default) record the choice and apply the prefix.
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh

install_packages dpkg-dev fakeroot file lintian devscripts binutils
install_armhf_packages
started=$SECONDS
build_native >/dev/null
sandbox_run=$PWD/build/tests/sandbox-run
source testkit/world.sh
CHECKING=packages

# build_packages PRESET FOLDER: the packages of the preset's tree (in FOLDER),
# configured for /usr without the tests, by a plain `cpack -G DEB`.
build_packages() {
  local preset=$1 folder=$2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
  rm -rf "$folder/packages"
  (cd "$folder" && cpack -G DEB >cpack.log 2>&1) || { cat "$folder/cpack.log"; fail "cpack failed in $folder"; }
}

# check_packages FOLDER: lintian, no file in two packages, and the platform
# stated: libhostname1 needs it, the stand-ins provide it. lintian may report
# no error and no warning; what a package overrides carries its reason there
# (packaging/PACKAGE/lintian-overrides).
check_packages() {
  local folder=$1 report
  report=$(lintian --show-overrides --tag-display-limit 0 "$folder"/packages/*.deb 2>&1 |
    grep -v '^running with root' || true)
  grep -qE '^[EW]: ' <<<"$report" &&
    { grep -E '^[EW]: ' <<<"$report"; fail "lintian reports errors or warnings in $folder"; }
  echo "lintian: no error or warning, $(grep -c '^O: ' <<<"$report" || true) overridden with their reasons ($folder)"
  local twice
  twice=$(for deb in "$folder"/packages/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
    grep -v '/$' | sort | uniq -d)
  [ -z "$twice" ] || fail "files in two packages: $twice"
  for deb in "$folder"/packages/*.deb; do
    echo "  $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  done
  dpkg-deb -f "$folder"/packages/libhostname1_*.deb Depends | grep -q "$PLATFORM_PACKAGE" ||
    fail "libhostname1 does not depend on $PLATFORM_PACKAGE"
  [ "$(dpkg-deb -f "$folder"/packages/libhostname-standins_*.deb Provides)" = "$PLATFORM_PACKAGE" ] ||
    fail "libhostname-standins does not provide $PLATFORM_PACKAGE"
}

# debian_packages FOLDER ARCH: Debian's own iniparser packages for ARCH,
# whose libiniparser.so the stand-ins must leave alone. Prints their files.
debian_packages() {
  local folder=$1/debian arch=$2
  if ! ls "$folder"/libiniparser-dev_*_"$arch".deb >/dev/null 2>&1; then
    mkdir -p "$folder"
    (cd "$folder" && apt-get download -qq "libiniparser1:$arch" "libiniparser-dev:$arch" 2>/dev/null) ||
      fail "cannot download Debian's iniparser packages for $arch"
  fi
  echo "$PWD/$folder"/libiniparser1_*_"$arch".deb "$PWD/$folder"/libiniparser-dev_*_"$arch".deb
}

# dpkg_in ROOT ARG...: dpkg on the throwaway root, inside a sandbox, so that
# the maintainer scripts (ldconfig, deb-systemd-helper, update-rc.d) act on
# the root alone, never on this machine.
dpkg_in() {
  local root=$1
  shift
  "$sandbox_run" --bind "$root" --bind "$PWD" dpkg --root="$root" --force-script-chrootless "$@"
}

# new_root FOLDER ARCH NAME: a throwaway root that has what a Debian machine
# has: the Debian packages ours depend on are recorded as installed there
# (from this machine's own records; their files are not needed), and
# Debian's libiniparser1 and libiniparser-dev installed. Prints the root.
new_root() {
  local folder=$1 arch=$2 root=$PWD/$1/$3 debian needed name
  rm -rf "$root"
  mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
  needed=$(for deb in "$folder"/packages/*.deb; do dpkg-deb -f "$deb" Depends; echo; done |
    tr ',|' '\n' | sed 's/(.*//; s/ //g' | grep -v '^$' |
    grep -Evx "libhostname.*|hostname-tool|$PLATFORM_PACKAGE|libiniparser1" | sort -u)
  local packages
  mapfile -t packages <<<"$needed"
  dpkg-query -s "${packages[@]/%/:$arch}" >"$root/var/lib/dpkg/status" ||
    fail "this machine lacks Debian packages ours depend on: $needed"
  for name in $needed; do
    : >"$root/var/lib/dpkg/info/$(dpkg-query -W -f='${binary:Package}' "$name:$arch").list"
  done
  dpkg_in "$root" --add-architecture "$arch"
  debian=$(debian_packages "$folder" "$arch")
  # shellcheck disable=SC2086
  dpkg_in "$root" -i $debian >"$root.log" 2>&1 || { cat "$root.log"; fail "Debian's iniparser does not install"; }
  echo "$root"
}

# refused_without_platform FOLDER ARCH: the library and the tool alone are
# refused by dpkg, which names the platform package they need.
refused_without_platform() {
  local folder=$1 root output
  root=$(new_root "$folder" "$2" root-no-platform)
  if output=$(dpkg_in "$root" -i "$folder"/packages/{libhostname1,hostname-tool}_*.deb 2>&1); then
    fail "the tool installs without a platform package"
  fi
  grep -qE "libhostname1(:$2)? depends on $PLATFORM_PACKAGE" <<<"$output" ||
    { printf '%s\n' "$output"; fail "dpkg does not name $PLATFORM_PACKAGE"; }
  echo "without a platform ($2), dpkg refuses: $(grep -m1 -oE "libhostname1(:$2)? depends on $PLATFORM_PACKAGE" <<<"$output")"
}

# install_root FOLDER ARCH: every package of FOLDER installed by dpkg into a
# throwaway root beside Debian's iniparser; the tool's unit and init script
# are enabled there, Debian's libiniparser.so is still its own, and purging
# the tool takes the links away again. Prints the root.
install_root() {
  local folder=$1 arch=$2 root
  root=$(new_root "$folder" "$arch" root)
  dpkg_in "$root" -i "$PWD/$folder"/packages/*.deb >"$folder/dpkg.log" 2>&1 ||
    { cat "$folder/dpkg.log" >&2; fail "dpkg -i failed in $folder"; }
  local unit=etc/systemd/system/sysinit.target.wants/hostname-tool.service rc=etc/rcS.d/S01hostname-tool
  { [ -L "$root/$unit" ] && [ -f "$root$(readlink "$root/$unit")" ]; } ||
    fail "the installed tool's unit is not enabled (/$unit)"
  [ "$(readlink "$root/$rc")" = ../init.d/hostname-tool ] ||
    fail "the installed tool's init script is not enabled (/$rc)"
  dpkg_in "$root" -S libiniparser.so 2>/dev/null | grep -q '^libiniparser-dev:' ||
    fail "Debian's libiniparser.so is no longer libiniparser-dev's"
  echo "installed beside Debian's libiniparser-dev; unit and init script enabled ($arch)" >&2
  local purged=$root-purged
  rm -rf "$purged"
  cp -a "$root" "$purged"
  dpkg_in "$purged" --purge hostname-tool >"$folder/purge.log" 2>&1 ||
    { cat "$folder/purge.log" >&2; fail "dpkg --purge hostname-tool failed"; }
  { [ ! -L "$purged/$unit" ] && [ ! -L "$purged/$rc" ]; } || fail "purging the tool leaves its start-up links"
  rm -rf "$purged"
  echo "$root"
}

# loader_path ROOT LIBDIR: the root's library folders as its loader finds
# the platform's libraries there: first the folders its ld.so.conf.d names
# (the stand-ins', whose libiniparser.so is in the loader's cache; Debian's
# libiniparser.so is only a link for the linker), then LIBDIR.
loader_path() {
  local root=$1 path="" dir
  while read -r dir; do
    path=$path$root$dir:
  done < <(cat "$root"/etc/ld.so.conf.d/*.conf 2>/dev/null)
  echo "$path$root/$2"
}

# run_installed ROOT LIBDIR CC [EMULATOR]: the installed tool, and the example
# built against the root with its pkg-config file, in a sandbox world.
run_installed() {
  local root=$1 libdir=$2 cc=$3 emulator=${4:-}
  PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig PKG_CONFIG_PATH="" \
    bash -c "$cc -o '$root/show-host' examples/show-host.c \$(pkg-config --cflags --libs hostname)" ||
    fail "the example does not build against $root"
  # shellcheck disable=SC2206
  local run=("$sandbox_run" --bind "$root" env LD_LIBRARY_PATH="$(loader_path "$root" "$libdir")" $emulator)
  prints_in_world "$TOOL_JSON_PRINTS" "${run[@]}" "$root/usr/bin/hostname-tool" show --json ||
    fail "the installed tool"
  prints_in_world "$EXAMPLE_PRINTS" "${run[@]}" "$root/show-host" || fail "the example"
  echo "installed in $root: the tool and the example run"
}

# hardened ROOT LIBDIR: hardening-check on the installed library and tool,
# its report shown when it fails. Control-flow protection is built where the
# compiler has it (x86), but Debian 12's C start files lack its property
# note, so no program linked with them can show it; the check leaves it out.
hardened() {
  local report
  report=$(hardening-check --nocfprotection "$1/$2/libhostname.so.1.0.0" "$1/usr/bin/hostname-tool" 2>/dev/null) ||
    { printf '%s\n' "$report"; fail "hardening-check fails"; }
  echo "hardening-check: the library and the tool pass"
}

# in_root ROOT LIBDIR COMMAND...: COMMAND with ROOT as its /, in a sandbox
# world (its eth0, host name, mounts), as on a machine with the packages
# installed: the installed tool reads and writes the root's own /etc and
# /conf. The Debian packages ours depend on are only recorded in the root;
# their files (the C library, a shell, qemu-arm) come from this machine's
# /usr, under the root's own files.
in_root() {
  local root=$1 libdir=$2 folders link
  shift 2
  for link in bin lib lib64 sbin; do
    [ -e "$root/$link" ] || ln -s "usr/$link" "$root/$link"
  done
  folders=$(loader_path "$root" "$libdir")
  # shellcheck disable=SC2016
  "$sandbox_run" --bind "$root" sh -c 'mount -t overlay overlay -o "lowerdir=$1/usr:/usr" "$1/usr" &&
    root=$1 && shift && exec chroot "$root" "$@"' sh "$root" \
    env LD_LIBRARY_PATH="${folders//"$root"/}" "$@"
}

# set_up_in_root ROOT LIBDIR [EMULATOR]: a person's first commands once the
# packages are installed: set-conf records a name in /conf, which the
# platform's package (the stand-ins here) provides, and default applies the
# build configuration's prefix with eth0's digits.
set_up_in_root() {
  local root=$1 libdir=$2 emulator=${3:-} expected output
  expected='{"hostname": "host-001A2B3C4D5E", "static_hostname": "host-001A2B3C4D5E", "use_default": 0, "mac": "001A2B3C4D5E"}'
  # shellcheck disable=SC2016,SC2086
  output=$(in_root "$root" "$libdir" sh -c \
    'set -e; "$@" set-conf node-22; "$@" default; "$@" show --json' sh $emulator /usr/bin/hostname-tool 2>&1) ||
    { printf '%s\n' "$output"; fail "set-conf node-22 and default fail in $root"; }
  [ "$output" = "$expected" ] || fail "set-conf node-22 and default in $root: '$output', not '$expected'"
  echo "installed in $root: set-conf node-22 records the choice, default applies the prefix"
}

PLATFORM_PACKAGE=libhostname-platform
build_packages deb build-deb
check_packages build-deb
refused_without_platform build-deb amd64
root=$(install_root build-deb amd64)
hardened "$root" usr/lib/x86_64-linux-gnu
run_installed "$root" usr/lib/x86_64-linux-gnu cc
set_up_in_root "$root" usr/lib/x86_64-linux-gnu

build_packages deb-armhf build-deb-armhf
check_packages build-deb-armhf
refused_without_platform build-deb-armhf armhf
root=$(install_root build-deb-armhf armhf)
hardened "$root" usr/lib
run_installed "$root" usr/lib arm-linux-gnueabihf-gcc qemu-arm
set_up_in_root "$root" usr/lib qemu-arm
echo "packages stage: $((SECONDS - started)) s"
