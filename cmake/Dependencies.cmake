# Third-party libraries, gathered into one interface target `lumeport_deps`.
# Linux: Debian's packages (tools/install-deps). Windows: the cross-built static
# libraries of tools/build-windows-deps (cmake/DependenciesWindows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciesWindows.cmake)
  return()
endif()

# Everything but the C and C++ runtimes is linked statically or used as
# headers only: Debian's shared libcurl, libzip, fmt and cpp-httplib brought
# some forty shared objects (GnuTLS, Kerberos, LDAP, SSH, IDN, ...) that the
# dynamic loader bound at every start, and OpenSSL initialised itself at load
# time. libcurl (SMTP and SMTPS only), libzip and the single-header
# cpp-httplib come from the prefix of tools/build-linux-deps; OpenSSL and
# zlib are Debian's static archives.
set(LUMEPORT_LINUX_DEPS "$ENV{LUMEPORT_LINUX_DEPS}" CACHE PATH
    "prefix of the libraries built by tools/build-linux-deps (empty: ask the script)")
set(linux_deps "${LUMEPORT_LINUX_DEPS}")
if(linux_deps STREQUAL "")
  # Names the cached prefix of the current sources, building it first when it
  # is missing (a few minutes, once).
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/build-linux-deps
                  OUTPUT_VARIABLE linux_deps OUTPUT_STRIP_TRAILING_WHITESPACE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/tools/build-linux-deps ${CMAKE_SOURCE_DIR}/tools/deps/common.sh
               ${CMAKE_SOURCE_DIR}/tools/deps/httplib-header-limits.patch)
endif()
if(NOT EXISTS "${linux_deps}/.complete")
  message(FATAL_ERROR "The statically linked libraries are missing ('${linux_deps}'): "
          "tools/build-linux-deps failed (run tools/install-deps as root first).")
endif()
# The build uses the prefix through a link of its own, so that a new prefix
# changes no compiler flags: only what includes or links its files is built
# again.
file(CREATE_LINK ${linux_deps} ${CMAKE_BINARY_DIR}/linux-deps SYMBOLIC)
set(linux_deps ${CMAKE_BINARY_DIR}/linux-deps)

find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
function(lumeport_static_library var name)
  unset(${var} CACHE)
  find_library(${var} NAMES ${name} PATHS ${linux_deps}/lib ${ARGN}
               NO_DEFAULT_PATH NO_CACHE REQUIRED)
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
lumeport_static_library(LUMEPORT_LIB_CURL libcurl.a)
lumeport_static_library(LUMEPORT_LIB_ZIP libzip.a)
lumeport_static_library(LUMEPORT_LIB_Z libz.a /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})

add_library(lumeport_deps INTERFACE)
# The prefix holds only the headers of the libraries above; searched before
# /usr/include, which has Debian's headers of the shared builds.
target_include_directories(lumeport_deps SYSTEM INTERFACE ${linux_deps}/include)
target_compile_definitions(lumeport_deps INTERFACE CURL_STATICLIB)
target_link_libraries(lumeport_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt-header-only
  ${LUMEPORT_LIB_ZIP} ${LUMEPORT_LIB_CURL} OpenSSL::SSL OpenSSL::Crypto ${LUMEPORT_LIB_Z}
  Threads::Threads ${CMAKE_DL_LIBS})
if(NOT WIN32)
  # Boost.Stacktrace resolves names and lines in-process with GCC's
  # libbacktrace (addr2line cannot resolve position-independent executables).
  target_compile_definitions(lumeport_deps INTERFACE BOOST_STACKTRACE_USE_BACKTRACE)
  target_link_libraries(lumeport_deps INTERFACE backtrace)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # backtrace.h sits in GCC's own include folder among GCC's builtin headers,
    # which clang must not see: a folder of its own holds a link to it alone.
    execute_process(COMMAND gcc -print-file-name=include/backtrace.h
                    OUTPUT_VARIABLE backtrace_header OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/backtrace-include)
    file(CREATE_LINK ${backtrace_header} ${CMAKE_BINARY_DIR}/backtrace-include/backtrace.h
         SYMBOLIC)
    target_include_directories(lumeport_deps SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/backtrace-include)
  endif()

endif()
