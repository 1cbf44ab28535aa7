# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread
# model: std::thread and std::mutex need it). TARVIK_WINDOWS_DEPS names the
# prefix holding the libraries built for Windows (tools/build-windows.sh
# makes it); they are found there and only there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_host}-windres)

# The C runtime's printf family as C99 has it (%zu, %lld), and the POSIX
# reentrant time functions (gmtime_r) the runtime's headers offer. The
# format checks are left to the Linux builds: on this target GCC checks a
# function marked format(printf) against Microsoft's runtime, which has no
# %zu, even where the C99 one is used.
set(_flags "-D__USE_MINGW_ANSI_STDIO=1 -D_POSIX_THREAD_SAFE_FUNCTIONS=200112L -Wno-format")
set(CMAKE_C_FLAGS_INIT "${_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_flags}")
# Static: the programs need no DLL beside them (C++ runtime, threads).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The ELF hardening flags (relro, _FORTIFY_SOURCE without libssp) are not
# this linker's; its defaults already give the programs ASLR and DEP.
set(TARVIK_HARDENING OFF CACHE BOOL "Build with the usual Debian hardening flags")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIK_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${_host} ${TARVIK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(TARVIK_WINDOWS_DEPS)
  # pkg-config and wx-config of the Windows libraries, never the machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${TARVIK_WINDOWS_DEPS}/lib/pkgconfig:${TARVIK_WINDOWS_DEPS}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(WX_CONFIG ${TARVIK_WINDOWS_DEPS}/bin/wx-config CACHE FILEPATH "wx-config of the Windows wxWidgets")
endif()
# Programs built here run under Wine, and only through tools/wine-run.sh:
# its own prefix, whose COM names are set in HKLM\Software\Wine\Ports
# before Wine starts (a new prefix would link COM1 to the machine's console).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
