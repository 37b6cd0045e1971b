# Third-party libraries, gathered into one interface target `lumeport_deps`.
# Linux: Debian's packages (tools/install-deps). Windows: the cross-built static
# libraries of tools/build-windows-deps (cmake/DependenciesWindows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciesWindows.cmake)
  return()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(SRCHILITE REQUIRED IMPORTED_TARGET source-highlight)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The manual's converter and highlighter are linked from their static
# archives. As shared libraries they, and the ICU libraries Boost.Regex pulls
# in, were bound at every start of the program (a fifth of the instructions
# of `lumeport -v`) and kept 2.5 MB of their pages resident in the service,
# though only `lumeport doc` uses them.
set(doc_archives "")
foreach(archive libcmark-gfm-extensions.a libcmark-gfm.a libsource-highlight.a libboost_regex.a)
  find_library(archive_path_${archive} NAMES ${archive} REQUIRED)
  list(APPEND doc_archives ${archive_path_${archive}})
endforeach()
add_library(lumeport_doc_deps INTERFACE)
target_include_directories(lumeport_doc_deps INTERFACE ${CMARK_INCLUDE_DIRS} ${SRCHILITE_INCLUDE_DIRS})
target_link_libraries(lumeport_doc_deps INTERFACE ${doc_archives})

add_library(lumeport_deps INTERFACE)
target_link_libraries(lumeport_deps INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt ZLIB::ZLIB
  PkgConfig::LIBZIP PkgConfig::CURL lumeport_doc_deps PkgConfig::HTTPLIB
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
