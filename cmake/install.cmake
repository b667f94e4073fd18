# The installed tree: the library with its SONAME links, the header, a
# pkg-config file and a CMake package (an export set), the default
# configuration; the tool's files install from tools/. Each part has its
# component, and the Debian packages are made of them (cmake/packaging.cmake):
#   runtime   the library                             libhostname1
#   dev       header, pkg-config file, CMake package  libhostname-dev
#   tool      tool, manual page, completion           hostname-tool
#   startup   systemd unit and init script            hostname-tool
#   defconfig default configuration                 hostname-tool
#   standins  our stand-ins for the platform          libhostname-standins
# A device has the platform's own support libraries, so the stand-ins install
# only when asked: with HOSTNAME_INSTALL_STANDINS, or on their own through
# `cmake --install BUILD --component standins`.
include(CMakePackageConfigHelpers)

set(HOSTNAME_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hostname)

install(TARGETS hostname EXPORT hostnameTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
# The run paths: in the build tree, the library finds our stand-ins and the
# tool the library. Installed outside /usr the tree is relocatable: the tool
# finds the library from its own place, and the library the platform's
# libraries beside it (a staged prefix with the stand-ins), so that a staged
# or unpacked tree runs where it lies. Under /usr (a package's) the loader
# finds them anyway, and the binaries carry no run path.
if(HOSTNAME_PLATFORM_STANDINS)
  set(platform_folders ${PROJECT_BINARY_DIR}/platform)
else()
  set(platform_folders "")
endif()
hostname_run_path(hostname DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime FOLDERS ${platform_folders})
hostname_run_path(hostname-tool DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool
  FOLDERS ${PROJECT_BINARY_DIR} ${platform_folders})
install(FILES include/hostname.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The CMake package: the export set, and the platform libraries that the
# library needs (NEEDED), found beside it, so that a consumer's link finds
# them in the same prefix or sysroot.
install(EXPORT hostnameTargets NAMESPACE hostname:: DESTINATION ${HOSTNAME_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/hostnameConfig.cmake.in hostnameConfig.cmake
  INSTALL_DESTINATION ${HOSTNAME_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(hostnameConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hostnameConfig.cmake ${PROJECT_BINARY_DIR}/hostnameConfigVersion.cmake
  DESTINATION ${HOSTNAME_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds the prefix from its own place, unless the folders
# were given as absolute paths. The platform libraries are found beside the
# library at link time (-rpath-link), in a staged prefix or a sysroot alike.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(HOSTNAME_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(HOSTNAME_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(HOSTNAME_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" to_prefix ${to_prefix})
  set(HOSTNAME_PC_PREFIX "\${pcfiledir}/${to_prefix}")
  set(HOSTNAME_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(HOSTNAME_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/hostname.pc.in hostname.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hostname.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The default configuration, loaded when /conf/hostname.conf does not exist:
# without one of the two a choice can never be recorded. The device reads it
# at HOSTNAME_DEFAULT_CONF (/etc/defconfig/hostname.conf), where the prefix
# /usr installs it; any other prefix holds it in its own etc/defconfig.
get_filename_component(defconfig_folder ${HOSTNAME_DEFAULT_CONF} DIRECTORY)
get_filename_component(defconfig_name ${HOSTNAME_DEFAULT_CONF} NAME)
string(REGEX REPLACE "^/etc/?" "" defconfig_folder "${defconfig_folder}")
hostname_install_sysconf(${PROJECT_SOURCE_DIR}/data/hostname.conf RENAME ${defconfig_name}
  DESTINATION ${defconfig_folder} COMPONENT defconfig)

if(HOSTNAME_PLATFORM_STANDINS)
  if(HOSTNAME_INSTALL_STANDINS)
    set(standins_only_on_request "")
  else()
    set(standins_only_on_request EXCLUDE_FROM_ALL)
  endif()
  foreach(name IN LISTS HOSTNAME_PLATFORM_LIBRARIES)
    install(TARGETS platform_${name} EXPORT hostnameStandins
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT standins ${standins_only_on_request})
  endforeach()
  # The stand-ins' own targets, named as the package names the device's
  # libraries (platform::NAME).
  install(EXPORT hostnameStandins NAMESPACE platform:: DESTINATION ${HOSTNAME_CMAKE_DIR}
    COMPONENT standins ${standins_only_on_request})
endif()
