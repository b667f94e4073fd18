# shellcheck shell=bash
# Sourced after setup.sh: the device's architecture, 32-bit ARM (armhf).
#
# Debian's cross compiler and qemu-user run on this machine; Debian's armhf
# packages of what the device build links (iniparser for the stand-ins, the C
# and C++ runtimes for the tests) are installed beside this machine's own
# (dpkg multiarch: `dpkg --add-architecture armhf`). They then sit in
# /usr/lib/arm-linux-gnueabihf and /lib/ld-linux-armhf.so.3, where the cross
# linker and the armhf loader run by qemu-arm look for them. GoogleTest for
# armhf is built inside the armhf build from the source Debian's googletest
# package ships in /usr/src/googletest.

ARMHF_PACKAGES=(g++-arm-linux-gnueabihf qemu-user googletest
  libc6:armhf libstdc++6:armhf libiniparser1:armhf libiniparser-dev:armhf)

install_armhf_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "the armhf architecture is not enabled (as root: dpkg --add-architecture armhf)" >&2
      exit 1
    fi
    dpkg --add-architecture armhf
  fi
  # Missing armhf packages make install_packages refresh the lists first,
  # which then hold the armhf ones too.
  install_packages "${ARMHF_PACKAGES[@]}"
}

# Configures build-armhf/ for armhf through the preset armhf; arguments go
# to CMake.
configure_armhf() {
  cmake --preset armhf "$@" >/dev/null
}

# Builds the tree, tests included, for armhf into build-armhf/.
# shellcheck disable=SC2120 # the options are optional
build_armhf() {
  configure_armhf "$@"
  cmake --build --preset armhf -j "$(nproc)"
}
