# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) over the staged files of every
# package before it is built, whatever the components installed: manual
# pages compressed as Debian's are, and every file under /etc of the tool's
# and the stand-ins' packages listed as a conffile, so that an upgrade keeps
# a device's changes.
file(GLOB packages LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(package IN LISTS packages)
  file(GLOB_RECURSE pages "${package}/*/share/man/man[1-9]/*.[1-9]")
  foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot compress ${page}")
    endif()
  endforeach()
endforeach()

# The stand-ins' package keeps them in a folder of their own, named to the
# loader by a file in /etc/ld.so.conf.d, so that they never take the place
# of Debian's libraries of those names (libiniparser-dev's libiniparser.so);
# their CMake targets and the pkg-config file name that folder, the latter
# ahead of the library's own. An install of the tree keeps them beside the
# library, where a device has the platform's libraries. They are named to
# the loader on purpose, as the platform a device has in its own folders:
# a run path to a private folder would put a path of this machine's into
# the device's library.
set(standins "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/libhostname_standins")
if(EXISTS "${standins}")
  set(usr "${standins}/usr")
  set(libdir "${usr}/${HOSTNAME_LIBDIR}")
  file(MAKE_DIRECTORY "${libdir}/${HOSTNAME_STANDINS_FOLDER}")
  foreach(name IN LISTS HOSTNAME_PLATFORM_LIBRARIES)
    file(RENAME "${libdir}/lib${name}.so" "${libdir}/${HOSTNAME_STANDINS_FOLDER}/lib${name}.so")
  endforeach()
  file(GLOB targets "${libdir}/cmake/hostname/hostnameStandins-*.cmake")
  foreach(file IN LISTS targets)
    file(READ "${file}" text)
    string(REPLACE "/${HOSTNAME_LIBDIR}/lib" "/${HOSTNAME_LIBDIR}/${HOSTNAME_STANDINS_FOLDER}/lib" text "${text}")
    file(WRITE "${file}" "${text}")
  endforeach()
  file(WRITE "${standins}/etc/ld.so.conf.d/${HOSTNAME_LOADER_CONF}"
    "/usr/${HOSTNAME_LIBDIR}/${HOSTNAME_STANDINS_FOLDER}\n")
  # The build configuration a device's platform has, with the prefix of the
  # default host name (a conffile, as every file under /etc).
  file(COPY_FILE "${HOSTNAME_PACKAGING_SOURCE}/libhostname-standins/featuredefine.conf"
    "${standins}/etc/featuredefine.conf")
  set(pc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/libhostname_dev/usr/${HOSTNAME_LIBDIR}/pkgconfig/hostname.pc")
  if(EXISTS "${pc}")
    file(READ "${pc}" text)
    string(REPLACE "-Wl,-rpath-link,\${libdir} " "-Wl,-rpath-link,\${libdir}/${HOSTNAME_STANDINS_FOLDER}:\${libdir} "
      text "${text}")
    file(WRITE "${pc}" "${text}")
  endif()
endif()

# What Debian asks of every package, and no install of the tree has: the
# copyright file and the changelog in its doc folder, and lintian's
# overrides, each with its reason, where a package has some.
foreach(package IN LISTS HOSTNAME_DEB_PACKAGES)
  string(MAKE_C_IDENTIFIER ${package} group)
  set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${group}")
  if(NOT EXISTS "${staged}")
    continue()
  endif()
  set(doc "${staged}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY_FILE "${HOSTNAME_COPYRIGHT}" "${doc}/copyright")
  file(COPY_FILE "${HOSTNAME_PACKAGING_BINARY}/${package}/changelog.Debian.gz" "${doc}/changelog.Debian.gz")
  set(overrides "${HOSTNAME_PACKAGING_SOURCE}/${package}/lintian-overrides")
  if(EXISTS "${overrides}")
    file(MAKE_DIRECTORY "${staged}/usr/share/lintian/overrides")
    file(COPY_FILE "${overrides}" "${staged}/usr/share/lintian/overrides/${package}")
  endif()
endforeach()

# conffiles_of GROUP FILE: every file under /etc of a package, for its
# conffiles.
function(conffiles_of group list)
  set(conffiles "")
  file(GLOB_RECURSE etc_files RELATIVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${group}"
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${group}/etc/*")
  foreach(path IN LISTS etc_files)
    string(APPEND conffiles "/${path}\n")
  endforeach()
  file(WRITE "${list}" "${conffiles}")
endfunction()
conffiles_of(hostname_tool "${HOSTNAME_CONFFILES}")
conffiles_of(libhostname_standins "${HOSTNAME_STANDINS_CONFFILES}")
