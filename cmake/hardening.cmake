# What Debian builds its binaries with (dpkg-buildflags with hardening=+all):
# a canary in every function with a local array, the checked forms of the C
# library's string and memory calls, relocations read-only after start-up,
# control-flow protection where the target has it, and a position-independent
# tool (tools/CMakeLists.txt). hostname_hardening carries them to the targets
# that ship: the library, the tool and the stand-ins.
include(CheckCCompilerFlag)
include(CheckPIESupported)

add_library(hostname_hardening INTERFACE)
if(HOSTNAME_HARDENING)
  check_c_compiler_flag(-fcf-protection HOSTNAME_HAVE_CF_PROTECTION)
  check_pie_supported()
  target_compile_options(hostname_hardening INTERFACE
    -fstack-protector-strong
    $<$<BOOL:${HOSTNAME_HAVE_CF_PROTECTION}>:-fcf-protection>)
  # The checked calls need the optimiser; without it the C library's headers
  # only warn that they are off. A level the compiler or the integrator's
  # flags set already is replaced rather than redefined (a warning).
  set(optimised $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>)
  target_compile_options(hostname_hardening INTERFACE
    $<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
  target_link_options(hostname_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
