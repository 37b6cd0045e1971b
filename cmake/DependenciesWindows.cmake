# Third-party libraries of the Windows cross-build: static libraries and
# headers in the prefix that tools/build-windows-deps makes (given as
# LUMEPORT_WINDOWS_DEPS), zlib from the mingw-w64 sysroot. Everything is linked
# into one lumeport.exe that needs no DLL beyond those of Windows itself.
set(LUMEPORT_WINDOWS_DEPS "$ENV{LUMEPORT_WINDOWS_DEPS}" CACHE PATH
    "prefix of the Windows libraries built by tools/build-windows-deps")
if(NOT EXISTS "${LUMEPORT_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR
    "The Windows libraries are missing (LUMEPORT_WINDOWS_DEPS='${LUMEPORT_WINDOWS_DEPS}').\n"
    "Build them with tools/build-windows-deps, or build everything with tools/build-windows.")
endif()

find_package(Threads REQUIRED)

function(lumeport_windows_library var name)
  find_library(${var} NAMES ${name} PATHS ${LUMEPORT_WINDOWS_DEPS}/lib
               /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
endfunction()
lumeport_windows_library(LUMEPORT_LIB_ZIP libzip.a)
lumeport_windows_library(LUMEPORT_LIB_CURL libcurl.a)
lumeport_windows_library(LUMEPORT_LIB_Z libz.a)

add_library(lumeport_deps INTERFACE)
# The prefix holds only third-party headers (json, fmt, httplib, Boost, the
# libraries above), so it can be searched as a system folder.
target_include_directories(lumeport_deps SYSTEM INTERFACE ${LUMEPORT_WINDOWS_DEPS}/include)
target_compile_definitions(lumeport_deps INTERFACE
  FMT_HEADER_ONLY CURL_STATICLIB
  # Library headers pull in <windows.h>; keep its macros (min, max, ERROR, ...)
  # away from the program's names.
  WIN32_LEAN_AND_MEAN NOMINMAX NOGDI
  # Windows 10 and Server 2016 on.
  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(lumeport_deps INTERFACE
  ${LUMEPORT_LIB_ZIP} ${LUMEPORT_LIB_CURL} ${LUMEPORT_LIB_Z}
  bcrypt crypt32 advapi32 ntdll secur32 ws2_32 iphlpapi shell32 ole32 Threads::Threads)
# One file: the C and C++ runtimes and winpthreads linked in.
target_link_options(lumeport_deps INTERFACE -static -static-libgcc -static-libstdc++)
