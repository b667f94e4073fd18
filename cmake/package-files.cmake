# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) over the staged files of every
# package before it is built, whatever the components installed: manual
# pages compressed as Debian's are, and every file under /etc of the tool's
# package listed as a conffile, so that an upgrade keeps a device's changes.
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

set(conffiles "")
file(GLOB_RECURSE etc_files RELATIVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/hostname_tool"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/hostname_tool/etc/*")
foreach(path IN LISTS etc_files)
  string(APPEND conffiles "/${path}\n")
endforeach()
file(WRITE "${HOSTNAME_CONFFILES}" "${conffiles}")
