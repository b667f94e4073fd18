# libhostname.so.1: one source, the eight functions exported, nothing of the
# C++ runtime, the platform's four support libraries NEEDED.
add_library(hostname SHARED src/hostname.cpp)
add_library(hostname::hostname ALIAS hostname)
set_target_properties(hostname PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  # Linked by the C driver: nothing of libstdc++ is needed at run time.
  LINKER_LANGUAGE C)
target_include_directories(hostname PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_options(hostname PRIVATE -fno-exceptions -fno-rtti)
target_link_options(hostname PRIVATE -Wl,--no-undefined -Wl,--as-needed)
target_link_libraries(hostname PRIVATE
  hostname_warnings hostname_hardening
  platform::dbgout platform::featuredefine platform::iniparser platform::unix
  ${CMAKE_DL_LIBS})
