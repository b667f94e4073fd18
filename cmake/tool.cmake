# hostname-tool, as tools/ defines it, built like the library: hardened, and
# position-independent.
set_target_properties(hostname-tool PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(hostname-tool PRIVATE hostname_hardening)
