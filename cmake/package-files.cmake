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
