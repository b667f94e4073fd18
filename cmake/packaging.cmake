# Debian packages for a device's feed, made by CPack from the install
# components of cmake/install.cmake and tools/:
#   libhostname1          runtime
#   libhostname-dev       dev (with libhostname1 of the same version)
#   hostname-tool         tool, startup, defconfig
#   libhostname-standins  standins: this machine's stand-ins for the
#                         platform, in a folder of their own
# libhostname1 depends on the virtual package libhostname-platform: the
# stand-ins provide it here, a device's platform package on the device, so
# that dpkg names what is missing rather than the loader later.
# `cpack -G DEB` in a tree configured with -DCMAKE_INSTALL_PREFIX=/usr makes
# them; scripts/packages.sh builds, checks and installs them.
set(HOSTNAME_PACKAGE_RELEASE 1)
set(HOSTNAME_PACKAGES runtime:libhostname1 dev:libhostname-dev
  tool:hostname-tool startup:hostname-tool defconfig:hostname-tool)
if(HOSTNAME_PLATFORM_STANDINS)
  list(APPEND HOSTNAME_PACKAGES standins:libhostname-standins)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libhostname)
set(CPACK_PACKAGE_VENDOR "Device platform team")
set(CPACK_PACKAGE_CONTACT "Device platform team <platform@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description starts with its own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${HOSTNAME_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/libhostname")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
# What the binaries need of Debian's libraries, from dpkg-shlibdeps, which
# finds our own libraries in this tree; what they need of our own packages
# and of the platform, stated.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/platform)
set(HOSTNAME_PLATFORM_PACKAGE libhostname-platform)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-files.cmake)
# Written by that script, read when the tool's package is built.
set(HOSTNAME_CONFFILES ${PROJECT_BINARY_DIR}/packaging/hostname-tool/conffiles)
set(HOSTNAME_STANDINS_CONFFILES ${PROJECT_BINARY_DIR}/packaging/libhostname-standins/conffiles)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/project-config.cmake)
# The stand-ins' own folder in their package, and the file that names it to
# the loader (see cmake/package-files.cmake).
set(HOSTNAME_STANDINS_FOLDER libhostname-standins)
set(HOSTNAME_LOADER_CONF libhostname-standins.conf)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(HOSTNAME_LOADER_CONF ${CMAKE_LIBRARY_ARCHITECTURE}-${HOSTNAME_LOADER_CONF})
endif()
# The packages' names, each once.
set(HOSTNAME_DEB_PACKAGES "")
foreach(entry IN LISTS HOSTNAME_PACKAGES)
  string(REGEX REPLACE "^[^:]*:" "" package ${entry})
  list(APPEND HOSTNAME_DEB_PACKAGES ${package})
endforeach()
list(REMOVE_DUPLICATES HOSTNAME_DEB_PACKAGES)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(HOSTNAME_CONFFILES \"${HOSTNAME_CONFFILES}\")
set(HOSTNAME_DEB_PACKAGES \"${HOSTNAME_DEB_PACKAGES}\")
set(HOSTNAME_PACKAGING_SOURCE \"${PROJECT_SOURCE_DIR}/packaging\")
set(HOSTNAME_PACKAGING_BINARY \"${PROJECT_BINARY_DIR}/packaging\")
set(HOSTNAME_COPYRIGHT \"${PROJECT_SOURCE_DIR}/data/copyright\")
set(HOSTNAME_STANDINS_CONFFILES \"${HOSTNAME_STANDINS_CONFFILES}\")
set(HOSTNAME_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
set(HOSTNAME_STANDINS_FOLDER \"${HOSTNAME_STANDINS_FOLDER}\")
set(HOSTNAME_LOADER_CONF \"${HOSTNAME_LOADER_CONF}\")
set(HOSTNAME_PLATFORM_LIBRARIES \"${HOSTNAME_PLATFORM_LIBRARIES}\")\n")
set(hostname_version "${PROJECT_VERSION}-${HOSTNAME_PACKAGE_RELEASE}")

set(CPACK_COMPONENTS_ALL "")
foreach(entry IN LISTS HOSTNAME_PACKAGES)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} COMPONENT)
  string(MAKE_C_IDENTIFIER ${package} group)
  string(TOUPPER ${group} GROUP)
  set(CPACK_COMPONENT_${COMPONENT}_GROUP ${group})
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${GROUP}_FILE_NAME DEB-DEFAULT)
endforeach()
list(REMOVE_DUPLICATES CPACK_COMPONENTS_ALL)

# Packages with shared libraries have the loader's cache refreshed.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBHOSTNAME1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBHOSTNAME1_PACKAGE_DEPENDS ${HOSTNAME_PLATFORM_PACKAGE})
set(CPACK_DEBIAN_LIBHOSTNAME1_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_LIBHOSTNAME1_DESCRIPTION "host-name library of the device
The library reads the kernel's host name and eth0's hardware address,
applies a host name (/etc/hostname, /etc/hosts and the kernel's), derives
and applies the default host name and records the choice in
/conf/hostname.conf. It needs
the platform's diagnostic log, INI, build configuration and Unix utility
libraries, which the device's platform package provides
(libhostname-platform).")

set(CPACK_DEBIAN_LIBHOSTNAME_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBHOSTNAME_DEV_PACKAGE_DEPENDS "libhostname1 (= ${hostname_version})")
set(CPACK_DEBIAN_LIBHOSTNAME_DEV_DESCRIPTION "host-name library of the device: development files
This package holds the header, the pkg-config file and the CMake package
of libhostname, for building programs that use it.")

set(CPACK_DEBIAN_HOSTNAME_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_HOSTNAME_TOOL_PACKAGE_DEPENDS "libhostname1 (= ${hostname_version})")
# Its maintainer scripts enable the unit and the init script as Debian's
# packages do, without starting them.
set(CPACK_DEBIAN_HOSTNAME_TOOL_PACKAGE_CONTROL_EXTRA ${HOSTNAME_CONFFILES}
  ${PROJECT_SOURCE_DIR}/packaging/hostname-tool/postinst ${PROJECT_SOURCE_DIR}/packaging/hostname-tool/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_HOSTNAME_TOOL_DESCRIPTION "command-line front end of the device's host-name library
hostname-tool prints the host name and the hardware address, applies a
name or the default host name, records the choice, and applies it at
start-up. It installs the device's default configuration,
/etc/defconfig/hostname.conf. Installing it enables its systemd unit and
its init script, which apply the host name at the next start-up.")
# Completion needs bash-completion to load it.
set(CPACK_DEBIAN_HOSTNAME_TOOL_PACKAGE_SUGGESTS bash-completion)

set(CPACK_DEBIAN_LIBHOSTNAME_STANDINS_PACKAGE_SECTION libs)
# Its maintainer scripts make /conf, which the device's platform provides.
set(CPACK_DEBIAN_LIBHOSTNAME_STANDINS_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/triggers
  ${HOSTNAME_STANDINS_CONFFILES} ${PROJECT_SOURCE_DIR}/packaging/libhostname-standins/postinst
  ${PROJECT_SOURCE_DIR}/packaging/libhostname-standins/postrm)
set(CPACK_DEBIAN_LIBHOSTNAME_STANDINS_PACKAGE_PROVIDES ${HOSTNAME_PLATFORM_PACKAGE})
set(CPACK_DEBIAN_LIBHOSTNAME_STANDINS_DESCRIPTION "stand-ins for the device's platform libraries
They are ${HOSTNAME_STANDINS_LISTED}, for running
libhostname on a machine that is not the device. They lie in a folder of
their own, named to the loader in /etc/ld.so.conf.d, beside Debian's
libraries of the same names. As the device's platform does, the package
provides the build configuration, whose host-name prefix is host-, and the
folder /conf, where the choice of host name is recorded.")

# Every package carries its copyright file and its changelog, which
# cmake/package-files.cmake puts into the package alone: an install of the
# tree has no Debian files.
set(HOSTNAME_CHANGELOG_DATE "Tue, 22 Dec 2026 00:00:00 +0000")
foreach(package IN LISTS HOSTNAME_DEB_PACKAGES)
  set(doc ${PROJECT_BINARY_DIR}/packaging/${package})
  configure_file(data/changelog.in ${doc}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nf ${doc}/changelog.Debian)
endforeach()
file(WRITE ${HOSTNAME_CONFFILES} "")
file(WRITE ${HOSTNAME_STANDINS_CONFFILES} "")


include(CPack)
