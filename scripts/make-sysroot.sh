#!/usr/bin/env bash
# scripts/make-sysroot.sh DIR: makes DIR an armhf sysroot that stands for a
# device's platform SDK: our armhf stand-ins for the platform's libraries in
# DIR/usr/lib (built into build-armhf/), with Debian's armhf iniparser under
# them, as a device has the platform's own libraries there. The device build
# of the README then runs against it.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: scripts/make-sysroot.sh DIR" >&2
  exit 2
fi
sysroot=$(realpath -m "$1")
# Remade on each run; a folder of anything else is left alone.
marker=.libhostname-sysroot
if [ -n "$(ls -A "$sysroot" 2>/dev/null)" ] && [ ! -f "$sysroot/$marker" ]; then
  echo "make-sysroot: $sysroot is not empty and not a sysroot made here" >&2
  exit 1
fi
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh

install_armhf_packages
configure_armhf
# shellcheck source=/dev/null # generated in the build tree
source build-armhf/platform/libraries.sh
cmake --build build-armhf -j "$(nproc)" --target "${PLATFORM_LIBRARIES[@]/#/platform_}" >/dev/null
rm -rf "${sysroot:?}"
cmake --install build-armhf --component standins --prefix "$sysroot/usr" >/dev/null
cp -a /usr/lib/arm-linux-gnueabihf/libiniparser.so.1* "$sysroot/usr/lib/"
# A device's sysroot has the platform's libraries, not our stand-ins' CMake
# targets: the CMake package finds the libraries itself.
rm -rf "${sysroot:?}/usr/lib/cmake" "${sysroot:?}/usr/share"
touch "$sysroot/$marker"
echo "armhf sysroot with the platform's libraries: $sysroot"
