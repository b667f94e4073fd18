# shellcheck shell=bash
# Sourced after setup.sh and armhf.sh: a full-system 32-bit ARM guest, the
# device's own kind of kernel, for the suite and the power-cut campaign.
#
# Debian's qemu-system-arm runs Debian's ARM kernel (linux-image-armmp) with an
# initramfs whose root is Debian's armhf packages, fetched with
# `apt-get download` and unpacked with `dpkg -x` (never installed on this
# machine), with what the armhf build made. Everything lives in
# build-armhf/guest/ and is rebuilt only when an input changed.

GUEST_DIR="build-armhf/guest"
GUEST_HOST_PACKAGES=(qemu-system-arm cpio e2fsprogs)
# The guest's root, with what these depend on: busybox; iproute2's ip, with
# which the sandbox sets up eth0 as on this machine (busybox's has no
# tuntap); strace, through which the stop points stop programs; libc-bin's
# getent, which reads /etc/hosts back, and ldconfig; the runtime of the test
# programs, and Debian's iniparser, which the stand-in of that name wraps.
# The crash states' file systems are made and repaired with e2fsprogs (its
# static e2fsck: each state starts it, and a program that needs no loader
# starts far faster under the emulator), f2fs-tools and dosfstools, and
# logged through dmsetup. The flash's UBI is formatted, attached and given
# its volume with mtd-utils, which also saves and restores the chip.
GUEST_ROOT_PACKAGES=(busybox-static iproute2 strace libc-bin libstdc++6 libiniparser1
  e2fsprogs e2fsck-static f2fs-tools dosfstools dmsetup mtd-utils)
# Left out with what only they need: the tools of package maintainer
# scripts, which the guest never runs, and the RPC library that iproute2's
# ss alone loads (Kerberos and OpenSSL come with it).
GUEST_ROOT_SKIPPED=(debconf cdebconf dpkg tar install-info libcap2-bin libtirpc3)
# What of the packages the guest does without: the shared data (documents,
# locales) and the character set converters.
GUEST_ROOT_PRUNED=(usr/share usr/lib/arm-linux-gnueabihf/gconv)
# Debian's ARM kernel: a metapackage that names the versioned image package.
GUEST_KERNEL_PACKAGE=linux-image-armmp:armhf
# The kernel modules the guest loads, in load order (each after those it
# needs): eth0 is a veth, or a tun for the tests of an eth0 without a
# hardware address; the disk is a virtio disk holding ext4, whose checksums
# need crc32c.
GUEST_MODULES=(veth tun virtio_mmio virtio_blk crc16 mbcache jbd2 crc32c_generic ext4)
# And for the crash states: loop devices, the device mapper's write log, FAT
# with its character sets, f2fs with its compressors and checksum.
GUEST_STATE_MODULES=(loop dm-mod dm-log-writes fat vfat nls_cp437 nls_ascii nls_utf8
  lz4_compress lz4hc_compress zstd_compress crc32_generic f2fs)
# And for the flash rows (loaded in this order by scripts/guest/flash.sh,
# which gives the simulated chip its geometry): raw NAND, UBI on it, UBIFS
# on UBI with the compressors it starts with.
GUEST_FLASH_MODULES=(nandsim ubi zstd_compress zstd deflate ubifs)
# The machine as measured: no network card, since one would look for a boot
# ROM that Debian's qemu does not ship.
GUEST_MACHINE=(-M virt -cpu cortex-a15 -m 512 -nographic -no-reboot -nic none)
# What a guest may take at most before it counts as hung.
GUEST_TIMEOUT=${GUEST_TIMEOUT:-900}
# The build of the device's architecture, installed as a device has it:
# configured for /usr, so that the tool and the library carry no run path of
# their own and the loader finds them where it looks first.
GUEST_STAGE=$GUEST_DIR/stage
GUEST_DEVICE_BUILD="build-armhf-device"

install_guest_packages() {
  install_packages "${GUEST_HOST_PACKAGES[@]}"
}

# The packages and every package they depend on, for armhf, one a line:
# apt-cache's dependencies level by level, without those left out.
root_packages() {
  local level seen=" ${GUEST_ROOT_SKIPPED[*]/%/:armhf} "
  level=("${@/%/:armhf}")
  while [ ${#level[@]} -gt 0 ]; do
    printf '%s\n' "${level[@]}"
    seen+="${level[*]} "
    mapfile -t level < <(apt-cache depends --important "${level[@]}" 2>/dev/null |
      sed -n 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: \([^<][^ :]*\).*/\2:armhf/p' | sort -u |
      while read -r package; do case "$seen" in *" $package "*) ;; *) echo "$package" ;; esac; done)
  done
}

# The versioned package that a metapackage depends on, e.g.
# linux-image-6.1.0-59-armmp:armhf for linux-image-armmp:armhf.
concrete_package() {
  apt-cache depends "$1" 2>/dev/null | awk '/^ *Depends:/ { sub(/:armhf$/, "", $2); print $2 ":armhf"; exit }'
}

# Downloads the packages into $GUEST_DIR/debs/ and unpacks them into the
# folder, anew when the list changed. The lists may be older than the
# archive: they are refreshed once and the download retried.
unpack_packages() {
  local folder=$1 deb
  shift
  if [ -f "$folder/.packages" ] && [ "$(cat "$folder/.packages")" = "$*" ]; then return 0; fi
  rm -rf "$GUEST_DIR/debs" "$folder"
  mkdir -p "$GUEST_DIR/debs" "$folder"
  (cd "$GUEST_DIR/debs" && apt-get download -qq "$@" 2>/dev/null) ||
    { apt-get update -qq && (cd "$GUEST_DIR/debs" && apt-get download -qq "$@"); }
  for deb in "$GUEST_DIR"/debs/*.deb; do dpkg -x "$deb" "$folder"; done
  echo "$*" >"$folder/.packages"
}

# The root's packages are found once for each list (in root-packages, below
# the list they were found for).
fetch_guest_packages() {
  local found=$GUEST_DIR/root-packages wanted="${GUEST_ROOT_PACKAGES[*]}, not ${GUEST_ROOT_SKIPPED[*]}" packages
  mkdir -p "$GUEST_DIR"
  [ "$(head -1 "$found" 2>/dev/null)" = "$wanted" ] ||
    { echo "$wanted"; root_packages "${GUEST_ROOT_PACKAGES[@]}"; } >"$found"
  mapfile -t packages < <(tail -n +2 "$found")
  unpack_packages "$GUEST_DIR/debian" "${packages[@]}"
  unpack_packages "$GUEST_DIR/kernel" "$(concrete_package "$GUEST_KERNEL_PACKAGE")"
  GUEST_KERNEL=$(ls "$GUEST_DIR"/kernel/boot/vmlinuz-*)
}

# Copies FILE into the tree ROOT at the same path, keeping links, without its
# debug information.
copy_into() {
  local root=$1 file=$2
  mkdir -p "$root$(dirname "$file")"
  cp -a "$file" "$root$file"
  if [ ! -L "$file" ] && arm-linux-gnueabihf-readelf -h "$file" >/dev/null 2>&1; then
    arm-linux-gnueabihf-strip --strip-debug "$root$file"
  fi
}

# The device's part: Debian's root, the kernel modules, the installed
# library and tool with the platform stand-ins, the file judge, the
# start-up's programs, and the init.
fill_device_tree() {
  local root=$1 module
  mkdir -p "$root"
  cp -a "$GUEST_DIR/debian/." "$root/"
  (cd "$root" && rm -rf .packages "${GUEST_ROOT_PRUNED[@]}")
  mkdir -p "$root"/{usr/bin,usr/lib/modules,usr/libexec,usr/local/lib,dev,proc,sys,tmp,etc,conf,disk,root}
  for module in "${GUEST_MODULES[@]}" "${GUEST_STATE_MODULES[@]}" "${GUEST_FLASH_MODULES[@]}"; do
    find "$GUEST_DIR/kernel/lib/modules" -name "$module.ko" -exec cp {} "$root/usr/lib/modules/" \;
  done
  printf '%s\n' "${GUEST_MODULES[@]}" >"$root/usr/lib/modules/load-order"
  printf '%s\n' "${GUEST_STATE_MODULES[@]}" >"$root/usr/lib/modules/load-order-states"
  printf '%s\n' "${GUEST_FLASH_MODULES[@]}" >"$root/usr/lib/modules/load-order-flash"
  # The installed tree, where a device has it: its loader finds /usr/lib.
  find "$GUEST_STAGE/usr/bin" "$GUEST_STAGE/usr/lib" -maxdepth 1 -type f \
    -exec arm-linux-gnueabihf-strip --strip-debug {} +
  cp -a "$GUEST_STAGE"/usr/bin/. "$root/usr/bin/"
  cp -a "$GUEST_STAGE"/usr/lib/*.so* "$root/usr/lib/"
  add_start_up_programs "$root"
  add_crash_state_programs "$root"
  cp scripts/lib/device-tree.sh "$root/usr/libexec/device-tree.sh"
  cp scripts/guest/init.sh "$root/init"
  chmod 755 "$root/init"
  add_loader_cache "$root"
}

# /etc/ld.so.cache, as a device's system has it: the loader finds each
# library there instead of trying the folders in turn. Made by Debian's armhf
# ldconfig (static), run under qemu-arm for the tree, into which it changes
# its root (in a user namespace of its own when this is no root).
add_loader_cache() {
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(unshare --map-root-user)
  printf '%s\n' /lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf /usr/lib >"$1/etc/ld.so.conf"
  "${as_root[@]}" qemu-arm "$1/sbin/ldconfig" -r "$1"
}

# What the start-up step is timed with, in /usr/libexec/start-up/ of ROOT
# (bench/start_up_*.c): the timer, and the floor (read /etc/hostname, set the
# kernel's name) built static, against libc alone, and against each of the
# tool's libraries in turn as installed in the stage (the platform's, then
# libhostname: then it loads what the tool loads); and with the library's
# calls of a start-up in place of sethostname.
START_UP=/usr/libexec/start-up
start_up_libraries() {
  # shellcheck source=/dev/null # generated in the build tree
  source "$GUEST_DEVICE_BUILD/platform/libraries.sh"
  echo "${PLATFORM_LIBRARIES[@]}" hostname
}

# The timer's rows, "KEY|LABEL|RESET|COMMAND": a row of the floor (its key
# floor-...) adds one library's loading, or the library's calls, to the row
# above it, and boot with nothing to change the tool's; the table finds the
# rows it compares by their keys. reset-0 and reset-1 hold /etc/hostname
# and /etc/hosts with node-7 as the library writes it, the kernel's name as
# at power-on, and the recorded flag: with 0 boot has nothing to change, with
# 1 it applies the default name and rewrites both.
start_up_rows() {
  local library label
  echo "floor-static|floor, static: exec, read, sethostname||$START_UP/floor-static"
  echo "floor-libc|+ the loader and libc||$START_UP/floor-libc"
  for library in $(start_up_libraries); do
    label="+ lib$library.so"
    [ "$library" != iniparser ] || label+=", with Debian's .so.1"
    echo "floor-$library|$label||$START_UP/floor-$library"
  done
  echo "floor-calls|+ the library's calls: GetHostNameConf, SetHostName|hostname '(none)'|$START_UP/floor-library"
  echo "boot-unchanged|hostname-tool boot, nothing to change|. $START_UP/reset-0|hostname-tool boot"
  echo "busybox|busybox hostname -F /etc/hostname|hostname '(none)'|hostname -F /etc/hostname"
  echo "boot-apply|hostname-tool boot, a name to apply|. $START_UP/reset-1|hostname-tool boot"
}

add_start_up_programs() {
  local out=$1$START_UP cc=(arm-linux-gnueabihf-gcc -O2 -Wall -Wextra) linked=() library flag
  mkdir -p "$out"
  "${cc[@]}" -o "$out/timer" bench/start_up_timer.c
  "${cc[@]}" -static -o "$out/floor-static" bench/start_up_floor.c
  "${cc[@]}" -o "$out/floor-libc" bench/start_up_floor.c
  for library in $(start_up_libraries); do
    linked+=("-l$library")
    "${cc[@]}" -o "$out/floor-$library" bench/start_up_floor.c -L"$GUEST_STAGE/usr/lib" \
      -Wl,-rpath-link,"$GUEST_STAGE/usr/lib" -Wl,--no-as-needed "${linked[@]}"
  done
  "${cc[@]}" -DFLOOR_WITH_LIBRARY -I"$GUEST_STAGE/usr/include" -o "$out/floor-library" \
    bench/start_up_floor.c -L"$GUEST_STAGE/usr/lib" -Wl,-rpath-link,"$GUEST_STAGE/usr/lib" \
    -Wl,--no-as-needed "${linked[@]}"
  arm-linux-gnueabihf-strip "$out"/*
  start_up_rows | cut -d'|' -f3- >"$out/table"
  for flag in 0 1; do
    printf '%s\n' "printf '[hostname]\\nuse_default = $flag\\n' >/conf/hostname.conf" \
      'echo node-7 >/etc/hostname' "printf '127.0.0.1\\tlocalhost\\n127.0.0.1\\tnode-7\\n' >/etc/hosts" \
      "hostname '(none)'" >"$out/reset-$flag"
  done
}

# What the crash states are checked with, in ROOT: the replayer, the file
# checker, the judge and the maker of the flash rows' chip states, built
# static (each state starts them), a driver of the library's calls, the
# file systems' table, and each weakened library (the stage must catch
# them) in $CRASH_STATES/NAME.
CRASH_STATES=/usr/libexec/crash-states
add_crash_state_programs() {
  local out=$1$CRASH_STATES cc=(arm-linux-gnueabihf-gcc -O2 -Wall -Wextra -static) name
  mkdir -p "$out"
  "${cc[@]}" -o "$1/usr/bin/crash-states" testkit/crash_states.c
  "${cc[@]}" -Itestkit -o "$1/usr/bin/file-judge" testkit/file_judge_command.c testkit/file_judge.c
  "${cc[@]}" -Itestkit -o "$1/usr/bin/state-judge" testkit/state_judge.c testkit/judge.c
  "${cc[@]}" -o "$1/usr/bin/flash-replay" testkit/flash_replay.c
  cp scripts/guest/states.sh "$out/states.sh"
  cp scripts/guest/flash.sh "$out/flash.sh"
  cp "$FILE_SYSTEMS_TABLE" "$out/file-systems.tsv"
  # The replayer's own check against the kernel's log, and its I/O.
  cp scripts/guest/model.sh "$out/model.sh"
  "${cc[@]}" -o "$1/usr/bin/block-io" testkit/block_io.c
  printf '%s\n' '#!/bin/sh' '# crash-states runs this for each state; what fails goes to the console.' \
    'say() { echo "guest: $*" >&2; }' ". $CRASH_STATES/states.sh" 'check_state "$@"' >"$out/check"
  arm-linux-gnueabihf-gcc -O2 -Wall -Wextra -I"$GUEST_STAGE/usr/include" -o "$1/usr/bin/call-driver" \
    tests/call_driver.c -L"$GUEST_STAGE/usr/lib" -Wl,-rpath-link,"$GUEST_STAGE/usr/lib" -lhostname
  for name in $(weakened_libraries); do
    mkdir -p "$out/$name"
    cp -a "$GUEST_WEAKENED/$name/build"/libhostname.so* "$out/$name/"
    arm-linux-gnueabihf-strip --strip-debug "$out/$name/"libhostname.so.*.*
  done
  arm-linux-gnueabihf-strip "$1/usr/bin/crash-states" "$1/usr/bin/file-judge" "$1/usr/bin/state-judge" "$1/usr/bin/flash-replay" "$1/usr/bin/block-io"
  arm-linux-gnueabihf-strip --strip-debug "$1/usr/bin/call-driver"
}

# The file systems the crash states run on, one row each: read here, by the
# guest and by its judge.
FILE_SYSTEMS_TABLE=testkit/file-systems.tsv
# The libraries the crash states must catch: each the device build of a copy
# of the tree with one patch of testkit/weakened/ applied to the library's
# source, named after it.
WEAKENED_PATCHES=testkit/weakened
GUEST_WEAKENED=$GUEST_DIR/weakened
weakened_libraries() {
  local patch
  for patch in "$WEAKENED_PATCHES"/*.patch; do basename "$patch" .patch; done
}

# Builds the weakened library NAME in $GUEST_WEAKENED/NAME/build, again only
# where the tree changed. Fails, naming the patch, when it no longer
# applies to the source.
build_weakened() {
  local name=$1 tree=$GUEST_WEAKENED/$1/source patched=$GUEST_WEAKENED/$1/hostname.cpp
  mkdir -p "$tree"
  git ls-files -z | xargs -0 cp --parents -u -p -t "$tree"
  if ! patch -s --fuzz=0 -o "$patched" src/hostname.cpp "$WEAKENED_PATCHES/$name.patch" >&2; then
    echo "build_weakened: $WEAKENED_PATCHES/$name.patch no longer applies to src/hostname.cpp" >&2
    return 1
  fi
  cmp -s "$patched" "$tree/src/hostname.cpp" || cp "$patched" "$tree/src/hostname.cpp"
  cmake -S "$tree" --preset armhf-device -B "$GUEST_WEAKENED/$name/build" >/dev/null
  cmake --build "$GUEST_WEAKENED/$name/build" --target hostname -j "$(nproc)" >/dev/null
}

build_weakened_libraries() {
  local name
  for name in $(weakened_libraries); do build_weakened "$name" || return 1; done
}

# The start-up table from a guest's log: each row's median and fastest run
# (the guest's "start-up MEDIAN FASTEST" lines, in the rows' order), what a
# row of the floor adds to the one above it, and the ratios of boot to the
# floor (the floor that loads libhostname) and to busybox.
print_start_up() {
  local runs=$1 log=$2
  grep -q '^guest: start-up [0-9]' "$log" || return 0
  paste -d'|' <(start_up_rows | cut -d'|' -f1,2) <(sed -n 's/^guest: start-up \([0-9]\)/\1/p' "$log") |
    awk -F'|' -v runs="$runs" '
    { split($3, t, " "); label[NR] = $2; median[NR] = t[1]; fastest[NR] = t[2]; row[$1] = NR
      adds[NR] = $1 ~ /^floor-/ || $1 == "boot-unchanged" }
    END {
      printf "start-up, %d runs each, us: median fastest added\n", runs
      for (i = 1; i <= NR; i++) {
        added = (i > 1 && adds[i]) ? sprintf("%+8d", median[i] - median[i - 1]) : ""
        printf "  %-52s %8s %8s %s\n", label[i], median[i], fastest[i], added
      }
      floor = median[row["floor-hostname"]]; calls = median[row["floor-calls"]]
      boot = median[row["boot-unchanged"]]; busybox = median[row["busybox"]]
      if (floor > 0 && busybox > 0)
        printf "boot with nothing to change: %.2f x the floor (goal 1.50), %.2f x busybox;" \
          " of its %d us over the floor, the library calls %d, the tool %d\n",
          boot / floor, boot / busybox, boot - floor, calls - floor, boot - calls
    }'
}

# The suite's part: the test programs of an armhf build (build-armhf/ unless
# given) and every library, hook and tool they load or start, at the paths
# the build gave them (their run paths and the sandbox use those).
suite_files() {
  find "$(pwd)/${1:-build-armhf}" \( -path "*/guest" -o -name CMakeFiles -o -name googletest \) -prune -o \
    \( -name '*.so' -o -name '*.so.*' -o -type f -executable \) \( -type f -o -type l \) -print
}

fill_suite_tree() {
  local root=$1 build=${2:-build-armhf} file
  mkdir -p "$root/usr/bin"
  suite_files "$build" | while read -r file; do copy_into "$root" "$file"; done
  # The sandbox binds the source tree into its root; the build lies inside,
  # and the crash states' table, which the judge's test reads from the tree.
  mkdir -p "$root$(pwd)/testkit"
  cp "$FILE_SYSTEMS_TABLE" "$root$(pwd)/testkit/"
  # A test that starts a program of the build starts it through the cross
  # build's emulator; on an ARM kernel the program runs by itself.
  printf '#!/bin/sh\n# On the ARM kernel a program of the build runs as it is.\nexec "$@"\n' \
    >"$root/usr/bin/qemu-arm"
  chmod 755 "$root/usr/bin/qemu-arm"
}

# What the initramfs is made of, as one line per file with its size and time.
guest_inputs() {
  { find scripts/lib/guest.sh scripts/guest/init.sh scripts/guest/states.sh scripts/guest/flash.sh scripts/lib/device-tree.sh bench/start_up_*.c \
      tests/call_driver.c testkit/crash_states.c testkit/file_judge_command.c testkit/file_judge.[ch] \
      testkit/flash_replay.c testkit/judge.[ch] testkit/state_judge.c testkit/verdicts.h "$FILE_SYSTEMS_TABLE" \
      scripts/guest/model.sh testkit/block_io.c \
      "$GUEST_DIR/debian/.packages" "$GUEST_WEAKENED"/*/build/libhostname.so.*.* \
      "$GUEST_DIR/kernel/.packages" -type f; suite_files; suite_files "$GUEST_DEVICE_BUILD"; } |
    xargs stat -c '%n %s %Y' | LC_ALL=C sort
}

# Packs a tree as a newc cpio archive, owned by root.
pack_tree() {
  (cd "$1" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$2"
}

# Builds $GUEST_DIR/device.cpio (the device) and $GUEST_DIR/suite.cpio (the
# device and the suite: the kernel unpacks concatenated archives in turn), or
# keeps them when nothing they are made of changed.
build_guest_initramfs() {
  local stamp=$GUEST_DIR/initramfs.inputs
  if [ -f "$GUEST_DIR/suite.cpio" ] && cmp -s "$stamp" <(guest_inputs); then return 0; fi
  rm -rf "$GUEST_STAGE" "$GUEST_DIR/root-device" "$GUEST_DIR/root-suite"
  # Staged with DESTDIR: the default configuration installs at its absolute
  # path, which must land in the stage, never in this machine's /etc.
  DESTDIR=$GUEST_STAGE cmake --install "$GUEST_DEVICE_BUILD" >/dev/null
  DESTDIR=$GUEST_STAGE cmake --install "$GUEST_DEVICE_BUILD" --component standins >/dev/null
  fill_device_tree "$GUEST_DIR/root-device"
  fill_suite_tree "$GUEST_DIR/root-suite"
  pack_tree "$GUEST_DIR/root-device" "$GUEST_DIR/device.cpio"
  pack_tree "$GUEST_DIR/root-suite" "$GUEST_DIR/suite-only.cpio"
  cat "$GUEST_DIR/device.cpio" "$GUEST_DIR/suite-only.cpio" >"$GUEST_DIR/suite.cpio"
  guest_inputs >"$stamp"
}

# The library, the tool and the stand-ins, without the tests, for /usr: the
# preset armhf-device, in $GUEST_DEVICE_BUILD.
build_device() {
  cmake --preset armhf-device >/dev/null
  cmake --build --preset armhf-device -j "$(nproc)" >/dev/null
}

# Everything a guest needs, from a fresh machine on.
prepare_guest() {
  install_guest_packages
  fetch_guest_packages
  build_device
  build_weakened_libraries
  build_guest_initramfs
}

# qemu's arguments for a virtio disk of the ext4 image IMAGE, with qemu's
# cache option CACHE (its default unless given).
guest_disk() {
  echo -drive "file=$1,format=raw,if=none,id=disk${2:+,cache=$2}" -device virtio-blk-device,drive=disk
}

# A fresh, empty ext4 image at IMAGE, its inode tables and journal written at
# once: no background writes move the disk's counters afterwards. The disk
# has no write cache of its own (writethrough), so that a sync with nothing
# to write sends it nothing: with one, every sync sends an empty flush, which
# its counters take for a write.
empty_guest_disk() {
  rm -f "$1"
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$1" 16M >/dev/null
  guest_disk "$1" writethrough
}

# qemu's command line for the guest, in GUEST_COMMAND:
# guest_command INITRAMFS CMDLINE [QEMU ARGUMENT]...
guest_command() {
  local initramfs=$1 cmdline=$2
  shift 2
  GUEST_COMMAND=(qemu-system-arm "${GUEST_MACHINE[@]}" -kernel "$GUEST_KERNEL" -initrd "$initramfs"
    -append "console=ttyAMA0 quiet rdinit=/init $cmdline" "$@")
}

# Boots the guest (guest_command's arguments) to its end, or until it counts
# as hung. Its console is this function's standard output.
guest_boot() {
  guest_command "$@"
  timeout "$GUEST_TIMEOUT" "${GUEST_COMMAND[@]}" </dev/null
}

# Waits for the guests PID..., saying every 20 s how many of ROWS rows
# their logs (DIR/lane-*.log) have reported since STARTED (in $SECONDS),
# then joins the logs into DIR/all.log. LABEL begins each line.
wait_for_lanes() {
  local label=$1 dir=$2 rows=$3 started=$4 reporter
  shift 4
  while sleep 20; do
    echo "$label: $(cat "$dir"/lane-*.log 2>/dev/null | grep -c '^guest: row ') of $rows rows after $((SECONDS - started)) s"
  done &
  reporter=$!
  wait "$@"
  kill "$reporter" 2>/dev/null || true
  cat "$dir"/lane-*.log >"$dir/all.log"
}
