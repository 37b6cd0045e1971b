# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the "posix"
# thread model, which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMEPORT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMEPORT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMEPORT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMEPORT_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw sysroot and the prefix of
# cross-built libraries (LUMEPORT_WINDOWS_DEPS); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LUMEPORT_MINGW_TRIPLE})
if(DEFINED ENV{LUMEPORT_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{LUMEPORT_WINDOWS_DEPS})
endif()
if(LUMEPORT_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${LUMEPORT_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Try-compile runs of the libraries' configure steps see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMEPORT_WINDOWS_DEPS)
