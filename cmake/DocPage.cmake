# The documentation page, made once when building: the page maker (a host
# program built from src/doc/markdown.cc with cmark-gfm and GNU
# source-highlight) converts the manual and puts the stored head and foot
# around it. The program embeds the finished page as the asset
# "doc/page.html" and links neither library.
#
# A cross build cannot run programs it builds, so it takes the page made by
# the native build (LUMEPORT_DOC_PAGE, set by tools/build-windows): both
# programs then carry the same bytes.
set(LUMEPORT_DOC_SOURCES
  ${CMAKE_SOURCE_DIR}/src/assets/doc/header.html
  ${CMAKE_SOURCE_DIR}/src/assets/doc/README.md
  ${CMAKE_SOURCE_DIR}/src/assets/doc/footer.html)

if(CMAKE_CROSSCOMPILING OR WIN32)
  set(LUMEPORT_DOC_PAGE "" CACHE FILEPATH
      "the documentation page made by a native build (build/generated/doc/page.html)")
  if(NOT EXISTS "${LUMEPORT_DOC_PAGE}")
    message(FATAL_ERROR "The documentation page is missing (LUMEPORT_DOC_PAGE='${LUMEPORT_DOC_PAGE}').\n"
            "A native build makes it; tools/build-windows does both.")
  endif()
  lumeport_asset(doc/page.html ${LUMEPORT_DOC_PAGE})
  return()
endif()

# The language data of Debian's libsource-highlight-common, which belongs to
# the library linked here.
set(LUMEPORT_HIGHLIGHT_DATA /usr/share/source-highlight CACHE PATH
    "folder with the code highlighter's lang.map and *.lang files")
if(NOT EXISTS ${LUMEPORT_HIGHLIGHT_DATA}/lang.map)
  message(FATAL_ERROR "The code highlighter's language data is missing in "
          "'${LUMEPORT_HIGHLIGHT_DATA}' (Debian: libsource-highlight-common; run tools/install-deps).")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(CMARK REQUIRED libcmark-gfm)
pkg_check_modules(SRCHILITE REQUIRED source-highlight)
# Static archives: the page maker runs on this machine only, but the
# converter's tests and the fuzz target link the same library, and the
# archives keep Boost.Regex's ICU libraries out of them.
set(markdown_archives "")
foreach(archive libcmark-gfm-extensions.a libcmark-gfm.a libsource-highlight.a libboost_regex.a)
  find_library(archive_path_${archive} NAMES ${archive} REQUIRED)
  list(APPEND markdown_archives ${archive_path_${archive}})
endforeach()

add_library(lumeport_markdown STATIC ${CMAKE_SOURCE_DIR}/src/doc/markdown.cc)
target_include_directories(lumeport_markdown PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(lumeport_markdown SYSTEM PRIVATE ${CMARK_INCLUDE_DIRS} ${SRCHILITE_INCLUDE_DIRS})
target_link_libraries(lumeport_markdown PUBLIC ${markdown_archives} Threads::Threads)
# For the converter's tests and the fuzz target.
target_compile_definitions(lumeport_markdown INTERFACE
  LUMEPORT_HIGHLIGHT_DATA="${LUMEPORT_HIGHLIGHT_DATA}")

add_executable(lumeport_page_maker ${CMAKE_SOURCE_DIR}/src/doc/page_maker.cc)
target_link_libraries(lumeport_page_maker PRIVATE lumeport_markdown)

set(LUMEPORT_DOC_PAGE ${CMAKE_BINARY_DIR}/generated/doc/page.html)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/doc)
file(GLOB highlight_files CONFIGURE_DEPENDS ${LUMEPORT_HIGHLIGHT_DATA}/*.lang)
add_custom_command(
  OUTPUT ${LUMEPORT_DOC_PAGE}
  # The highlighter's language parser leaks; a sanitizer build of the page
  # maker must not fail the build for that.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:lumeport_page_maker> ${LUMEPORT_DOC_SOURCES}
          ${LUMEPORT_HIGHLIGHT_DATA} ${LUMEPORT_DOC_PAGE}
  DEPENDS lumeport_page_maker ${LUMEPORT_DOC_SOURCES} ${LUMEPORT_HIGHLIGHT_DATA}/lang.map
          ${highlight_files}
  COMMENT "Making the documentation page"
  VERBATIM)
add_custom_target(lumeport_doc_page DEPENDS ${LUMEPORT_DOC_PAGE})
lumeport_asset(doc/page.html ${LUMEPORT_DOC_PAGE} DEPENDS lumeport_doc_page)
