# The device's architecture: how the library is laid out for it, and what
# runs only on this machine.

# The device's loader maps the library in 4 KiB pages; a linker default of
# larger pages would only pad the file.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  target_link_options(hostname PRIVATE -Wl,-z,max-page-size=4096)
endif()

# The benchmark runs on this machine, in the sandbox of testkit/.
if(HOSTNAME_BUILD_BENCH AND NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(bench)
endif()
