# The device: 32-bit ARM Linux, hard-float (Debian's arm-linux-gnueabihf cross
# compiler). Libraries of the device's architecture that the build needs
# (iniparser for the stand-ins, the C++ runtime for the tests) come from
# Debian's armhf packages installed beside this machine's own (multiarch:
# scripts/lib/armhf.sh), so they sit in /usr/lib/arm-linux-gnueabihf where the
# cross compiler and the armhf loader look for them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Debian's default cross compiler, unless another is given
# (-DCMAKE_C_COMPILER=arm-linux-gnueabihf-gcc-11 and the C++ one alike).
if(NOT DEFINED CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
endif()
if(NOT DEFINED CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
endif()

# 32-bit file offsets and directory cookies overflow on this machine's ext4
# (readdir fails with EOVERFLOW under emulation), and the device's own file
# systems may outgrow them too.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# Programs of the device's architecture run here through qemu-arm: CTest, and
# GoogleTest's test discovery, start every test binary through it. The armhf
# loader and libraries are at their usual multiarch paths, so qemu-arm needs
# no prefix of its own.
#
# An ordinary user's tests take their root from a user namespace, and the
# kernel lets only a single-threaded process enter one: qemu-arm has threads
# of its own, so for such a user it starts inside one already.
execute_process(COMMAND id -u OUTPUT_VARIABLE _hostname_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_hostname_uid STREQUAL "0")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR unshare --user --map-root-user qemu-arm)
endif()

# A device build takes the device's sysroot, with -DCMAKE_SYSROOT=DIR or
# HOSTNAME_SYSROOT=DIR in the environment, and then finds libraries, headers
# and packages inside it alone: a library the sysroot lacks fails the
# configuration instead of being taken from this machine. CMAKE_PREFIX_PATH
# and the like are then read as paths within the sysroot (or as given, when
# they lie in it already). Debian's cross compiler finds the C library of its
# own libc6-dev-armhf-cross package either way.
#
# Without a sysroot, the libraries of the device's architecture are Debian's
# armhf packages on this machine; prefixes given to find_package are taken as
# they are, so that a staged install is found where it lies.
if(NOT CMAKE_SYSROOT AND DEFINED ENV{HOSTNAME_SYSROOT})
  set(CMAKE_SYSROOT "$ENV{HOSTNAME_SYSROOT}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
else()
  set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
endif()
