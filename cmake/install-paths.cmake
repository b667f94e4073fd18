# Where the installed files go and how the installed binaries find their
# libraries, decided when installing: from the prefix given then
# (`cmake --install BUILD --prefix DIR`, CPack's /usr), not the configured
# one. The prefix /usr is the device's own system: its configuration is in
# /etc, and the loader's own folders hold the libraries. Under any other
# prefix everything stays inside it, and the tree runs where it lies.

# hostname_install_sysconf(FILE DESTINATION SUBDIR COMPONENT NAME [PROGRAM]
#   [RENAME NAME] [EXCLUDE_FROM_ALL]): installs FILE into SUBDIR of the
# sysconf folder of GNUInstallDirs, /etc for the prefix /usr and
# CMAKE_INSTALL_SYSCONFDIR (etc) below any other (never /etc/opt/...: nothing
# is written outside the prefix). An absolute CMAKE_INSTALL_SYSCONFDIR is
# taken as given. DESTDIR stages it as every other file.
function(hostname_install_sysconf file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PROGRAM;EXCLUDE_FROM_ALL" "DESTINATION;COMPONENT;RENAME" "")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
    set(sysconfdir "${CMAKE_INSTALL_SYSCONFDIR}")
  else()
    set(sysconfdir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}")
  endif()
  set(type FILE)
  if(arg_PROGRAM)
    set(type PROGRAM)
  endif()
  set(rename "")
  if(arg_RENAME)
    set(rename "RENAME \"${arg_RENAME}\"")
  endif()
  set(exclude "")
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  string(CONFIGURE [[
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(hostname_sysconfdir /etc)
else()
  set(hostname_sysconfdir "@sysconfdir@")
endif()
file(INSTALL DESTINATION "${hostname_sysconfdir}/@arg_DESTINATION@" TYPE @type@ @rename@ FILES "@file@")]]
    code @ONLY)
  install(CODE "${code}" COMPONENT ${arg_COMPONENT} ${exclude})
endfunction()

# hostname_run_path(TARGET DESTINATION DIR COMPONENT NAME [FOLDERS DIR...]):
# the run path of TARGET, installed into DIR (relative to the prefix, as
# install() takes it) by the component NAME. Call it after TARGET's install().
#
# In the build tree the run path names FOLDERS, the build folders of the
# libraries that TARGET loads, relative to TARGET's own ($ORIGIN): nothing of
# the build folder's path is linked in, so the installed library is the same
# file from any build folder, and no entry is empty (the loader reads an
# empty one as the current folder). CMake's own rewrite at install time pads
# the build tree's run path with empty entries to make room for the
# installed one, so TARGET is linked with it as its install run path and
# rewritten in place here instead, once installed:
#   - under the prefix /usr it is removed (Debian's policy: the loader finds
#     the libraries in its own folders);
#   - under any other prefix the tree is relocatable: the library folder of
#     the prefix, relative to TARGET ($ORIGIN/../lib for a program).
# The installed run path takes the place of the build tree's, so the build
# tree's is at least as long: where it is not, it names the installed one
# too.
function(hostname_run_path target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION;COMPONENT" "FOLDERS")
  if(CMAKE_SKIP_RPATH)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(output ${target} RUNTIME_OUTPUT_DIRECTORY)
  else()
    get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
  endif()
  if(NOT output)
    get_target_property(output ${target} BINARY_DIR)
  endif()

  set(build_tree "")
  foreach(folder IN LISTS arg_FOLDERS)
    file(RELATIVE_PATH relative "${output}" "${folder}")
    string(REGEX REPLACE "/$" "" relative "${relative}")
    if(relative STREQUAL "")
      list(APPEND build_tree "$ORIGIN")
    else()
      list(APPEND build_tree "$ORIGIN/${relative}")
    endif()
  endforeach()
  file(RELATIVE_PATH to_libdir "/prefix/${arg_DESTINATION}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/$" "" to_libdir "${to_libdir}")
  if(to_libdir STREQUAL "")
    set(relocated "$ORIGIN")
  else()
    set(relocated "$ORIGIN/${to_libdir}")
  endif()
  list(JOIN build_tree ":" linked)
  string(LENGTH "${linked}" linked_length)
  string(LENGTH "${relocated}" relocated_length)
  if(linked_length LESS relocated_length)
    list(APPEND build_tree "${relocated}")
    list(JOIN build_tree ":" linked)
  endif()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build_tree}")

  if(IS_ABSOLUTE "${arg_DESTINATION}")
    set(folder "${arg_DESTINATION}")
  else()
    set(folder "\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}")
  endif()
  set(name "$<TARGET_FILE_NAME:${target}>")
  string(CONFIGURE [[
set(hostname_installed "$ENV{DESTDIR}@folder@/@name@")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(RPATH_REMOVE FILE "${hostname_installed}")
else()
  file(RPATH_CHANGE FILE "${hostname_installed}" OLD_RPATH [=[@linked@]=] NEW_RPATH [=[@relocated@]=])
endif()]]
    code @ONLY)
  install(CODE "${code}" COMPONENT ${arg_COMPONENT})
endfunction()
