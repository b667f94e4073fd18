# Sourced after setup.sh and armhf.sh: a full-system 32-bit ARM guest, the
# device's own kind of kernel, for the suite and the power-cut campaign.
#
# Debian's qemu-system-arm runs Debian's ARM kernel (linux-image-armmp) with an
# initramfs of busybox-static:armhf, the armhf runtime libraries and what the
# armhf build made. The two armhf packages are fetched with `apt-get download`
# and unpacked with `dpkg -x` into the build folder, never installed on this
# machine. Everything lives in build-armhf/guest/ and is rebuilt only when an
# input changed.

GUEST_DIR=build-armhf/guest
GUEST_HOST_PACKAGES=(qemu-system-arm cpio e2fsprogs)
GUEST_ARCH_PACKAGES=(busybox-static:armhf iproute2:armhf strace:armhf libc-bin:armhf)
# Debian's ARM kernel: a metapackage that names the versioned image package.
GUEST_KERNEL_PACKAGE=linux-image-armmp:armhf
# The sandbox sets up eth0 with iproute2's ip, as on this machine (busybox's
# has no tuntap); the crash points stop programs through strace and read
# /etc/hosts back through the C library's getent. None of these can be
# installed for armhf beside this machine's own; iproute2's libraries can.
GUEST_ARCH_LIBRARIES=(libbpf1:armhf libelf1:armhf libmnl0:armhf libbsd0:armhf libcap2:armhf)
# The kernel modules the guest loads, in load order (each after those it
# needs): eth0 is a veth, or a tun for the tests of an eth0 without a
# hardware address; the power-cut disk is a virtio disk holding ext4, whose
# checksums need crc32c.
GUEST_MODULES=(veth tun virtio_mmio virtio_blk crc16 mbcache jbd2 crc32c_generic ext4)
# The machine as measured: no network card, since one would look for a boot
# ROM that Debian's qemu does not ship.
GUEST_MACHINE=(-M virt -cpu cortex-a15 -m 512 -nographic -no-reboot -nic none)
# What a guest may take at most before it counts as hung.
GUEST_TIMEOUT=${GUEST_TIMEOUT:-900}
# The build of the device's architecture, installed as a device has it:
# configured for /usr, so that the tool and the library carry no run path of
# their own and the loader finds them where it looks first.
GUEST_STAGE=$GUEST_DIR/stage
GUEST_DEVICE_BUILD=build-armhf-device

install_guest_packages() {
  install_packages "${GUEST_HOST_PACKAGES[@]}" "${GUEST_ARCH_LIBRARIES[@]}"
}

# The versioned package that a metapackage depends on, e.g.
# linux-image-6.1.0-59-armmp:armhf for linux-image-armmp:armhf.
concrete_package() {
  local target
  target=$(apt-cache depends "$1" 2>/dev/null | awk '/^ *Depends:/ {print $2; exit}')
  case "$target" in
    "") echo "$1" ;;
    *:*) echo "$target" ;;
    *) echo "$target:${1#*:}" ;;
  esac
}

# Downloads and unpacks one armhf package into $GUEST_DIR/pkg/NAME, once; the
# kernel is named with its version, so a new one is fetched anew.
unpack_guest_package() {
  local package=$1 deb folder=$GUEST_DIR/pkg/${1%%[:-]*}
  if [ -f "$folder/.package" ] && [ "$(cat "$folder/.package")" = "$package" ]; then return 0; fi
  mkdir -p "$GUEST_DIR/debs"
  rm -f "$GUEST_DIR"/debs/"${package%%:*}"_*.deb
  # The lists may be older than the archive: refresh them once and retry.
  (cd "$GUEST_DIR/debs" && apt-get download -qq "$package" 2>/dev/null) ||
    { apt-get update -qq && (cd "$GUEST_DIR/debs" && apt-get download -qq "$package"); }
  deb=$(ls "$GUEST_DIR"/debs/"${package%%:*}"_*.deb)
  rm -rf "$folder"
  mkdir -p "$folder"
  dpkg -x "$deb" "$folder"
  echo "$package" >"$folder/.package"
}

fetch_guest_packages() {
  local package
  for package in "${GUEST_ARCH_PACKAGES[@]}" "$(concrete_package "$GUEST_KERNEL_PACKAGE")"; do
    unpack_guest_package "$package"
  done
  GUEST_KERNEL=$(ls "$GUEST_DIR"/pkg/linux/boot/vmlinuz-*)
  GUEST_MODULE_DIR=$(ls -d "$GUEST_DIR"/pkg/linux/lib/modules/*)
}

# The libraries an ELF file needs, by name; none for any other file.
needed_libraries() {
  { arm-linux-gnueabihf-readelf -d "$1" 2>/dev/null || true; } | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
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

# The Debian armhf runtime libraries (and the loader) that the ELF files under
# ROOT need, copied in with everything they need in turn. Libraries of the
# build itself are in the tree already, and their names win: the platform
# stand-in libiniparser.so is not Debian's library of that name.
add_runtime_libraries() {
  local root=$1 multiarch=/usr/lib/arm-linux-gnueabihf queue=() name file seen=" "
  mapfile -t queue < <(find "$root" -type f | while read -r file; do needed_libraries "$file"; done | sort -u)
  queue+=(ld-linux-armhf.so.3)
  while [ ${#queue[@]} -gt 0 ]; do
    name=${queue[0]}
    queue=("${queue[@]:1}")
    case "$seen" in *" $name "*) continue ;; esac
    seen+="$name "
    [ -e "$multiarch/$name" ] || continue
    [ -z "$(find "$root" -name "$name" -print -quit)" ] || continue
    file=$(readlink -f "$multiarch/$name")
    copy_into "$root" "$file"
    [ "$file" = "$multiarch/$name" ] || ln -sf "$(basename "$file")" "$root$multiarch/$name"
    mapfile -t -O ${#queue[@]} queue < <(needed_libraries "$file")
  done
  ln -sf arm-linux-gnueabihf/ld-linux-armhf.so.3 "$root/usr/lib/ld-linux-armhf.so.3"
}

# The device's part: busybox, the kernel modules, the installed library and
# tool with the platform stand-ins, the runtime, and the init.
fill_device_tree() {
  local root=$1 module file
  mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib/modules,usr/local/lib,dev,proc,sys,tmp,etc,conf,disk,root}
  ln -s usr/bin "$root/bin"
  ln -s usr/sbin "$root/sbin"
  ln -s usr/lib "$root/lib"
  cp "$GUEST_DIR/pkg/busybox/bin/busybox" "$root/usr/bin/busybox"
  cp "$GUEST_DIR/pkg/iproute2/bin/ip" "$root/usr/sbin/ip"
  cp "$GUEST_DIR/pkg/strace/usr/bin/strace" "$root/usr/bin/strace"
  cp "$GUEST_DIR/pkg/libc/usr/bin/getent" "$root/usr/bin/getent"
  for module in "${GUEST_MODULES[@]}"; do
    file=$(find "$GUEST_MODULE_DIR" -name "$module.ko")
    cp "$file" "$root/usr/lib/modules/"
  done
  printf '%s\n' "${GUEST_MODULES[@]}" >"$root/usr/lib/modules/load-order"
  # The installed tree, where a device has it: its loader finds /usr/lib.
  cp -a "$GUEST_STAGE"/usr/bin/. "$root/usr/bin/"
  cp -a "$GUEST_STAGE"/usr/lib/*.so* "$root/usr/lib/"
  find "$root/usr/bin" "$root/usr/lib" -maxdepth 1 -type f -exec arm-linux-gnueabihf-strip --strip-debug {} +
  add_start_up_programs "$root"
  cp scripts/guest-init.sh "$root/init"
  chmod 755 "$root/init"
  add_runtime_libraries "$root"
  add_loader_cache "$root"
}

# /etc/ld.so.cache, as a device's system has it: the loader finds each
# library there instead of trying the folders in turn. Made by Debian's armhf
# ldconfig (static), run under qemu-arm for the tree, into which it changes
# its root (in a user namespace of its own when this is no root).
add_loader_cache() {
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(unshare --map-root-user)
  printf '%s\n' /usr/lib/arm-linux-gnueabihf /usr/lib >"$1/etc/ld.so.conf"
  "${as_root[@]}" qemu-arm "$GUEST_DIR/pkg/libc/sbin/ldconfig" -r "$1"
}

# What the start-up step is timed with, in /usr/libexec/start-up/ of ROOT
# (bench/start_up_*.c): the timer, and the floor (read /etc/hostname, set the
# kernel's name) built static, against libc alone, and against each of the
# tool's libraries in turn as installed in the stage, the last one
# libhostname: then it loads what the tool loads; and with the library's
# calls of a start-up in place of sethostname.
START_UP_LIBRARIES=(unix dbgout featuredefine iniparser hostname)

add_start_up_programs() {
  local out=$1/usr/libexec/start-up cc=(arm-linux-gnueabihf-gcc -O2 -Wall -Wextra) linked=() library
  mkdir -p "$out"
  "${cc[@]}" -o "$out/timer" bench/start_up_timer.c
  "${cc[@]}" -static -o "$out/floor-static" bench/start_up_floor.c
  "${cc[@]}" -o "$out/floor-libc" bench/start_up_floor.c
  for library in "${START_UP_LIBRARIES[@]}"; do
    linked+=("-l$library")
    "${cc[@]}" -o "$out/floor-$library" bench/start_up_floor.c -L"$GUEST_STAGE/usr/lib" \
      -Wl,-rpath-link,"$GUEST_STAGE/usr/lib" -Wl,--no-as-needed "${linked[@]}"
  done
  # And the library's calls of a start-up in place of sethostname.
  "${cc[@]}" -DFLOOR_WITH_LIBRARY -I"$GUEST_STAGE/usr/include" -o "$out/floor-library" \
    bench/start_up_floor.c -L"$GUEST_STAGE/usr/lib" -Wl,-rpath-link,"$GUEST_STAGE/usr/lib" \
    -Wl,--no-as-needed "${linked[@]}"
  arm-linux-gnueabihf-strip "$out"/*
}

# qemu's arguments for a virtio disk of a fresh, empty ext4 image at IMAGE,
# its inode tables and journal written at once: no background writes move
# the disk's counters afterwards. The disk has no write cache of its own
# (writethrough), so that a sync with nothing to write sends it nothing: with
# one, every sync sends an empty flush, which its counters take for a write.
guest_disk() {
  rm -f "$1"
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$1" 16M >/dev/null
  echo -drive "file=$1,format=raw,if=none,id=disk,cache=writethrough" -device virtio-blk-device,drive=disk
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
  # The sandbox binds the source tree into its root; the build lies inside.
  mkdir -p "$root$(pwd)"
  # A test that starts a program of the build starts it through the cross
  # build's emulator; on an ARM kernel the program runs by itself.
  printf '#!/bin/sh\n# On the ARM kernel a program of the build runs as it is.\nexec "$@"\n' \
    >"$root/usr/bin/qemu-arm"
  chmod 755 "$root/usr/bin/qemu-arm"
  add_runtime_libraries "$root"
}

# What the initramfs is made of, as one line per file with its size and time.
guest_inputs() {
  { find scripts/guest.sh scripts/guest-init.sh bench/start_up_*.c "$GUEST_DIR/pkg" -type f; suite_files
    suite_files "$GUEST_DEVICE_BUILD"; } |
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

# The library, the tool and the stand-ins, without the tests, for /usr.
build_device() {
  local toolchain=()
  [ -f "$GUEST_DEVICE_BUILD/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake)
  cmake -S . -B "$GUEST_DEVICE_BUILD" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr -DHOSTNAME_BUILD_TESTS=OFF >/dev/null
  cmake --build "$GUEST_DEVICE_BUILD" -j "$(nproc)" >/dev/null
}

# Everything a guest needs, from a fresh machine on.
prepare_guest() {
  install_guest_packages
  fetch_guest_packages
  build_device
  build_guest_initramfs
}

# Boots the guest: guest_boot INITRAMFS CMDLINE [QEMU ARGUMENT]... Its console
# is this function's standard output.
guest_boot() {
  local initramfs=$1 cmdline=$2
  shift 2
  timeout "$GUEST_TIMEOUT" qemu-system-arm "${GUEST_MACHINE[@]}" -kernel "$GUEST_KERNEL" \
    -initrd "$initramfs" -append "console=ttyAMA0 quiet rdinit=/init $cmdline" "$@" </dev/null
}
