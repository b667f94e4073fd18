#!/usr/bin/env bash
# The suite built for the device's 32-bit ARM (the preset armhf, into
# build-armhf/), every test program run through qemu-arm.
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh

install_armhf_packages
build_armhf
ctest --preset armhf -j "$(nproc)"
