# lumeport_asset(NAME FILE [DEPENDS target...]) registers one embedded asset;
# lumeport_generate_assets() turns all of them into generated C++ source
# (each file gzip-compressed without name and with modification time 0).
set(LUMEPORT_ASSET_ARGS "")
set(LUMEPORT_ASSET_FILES "")
set(LUMEPORT_ASSET_TARGETS "")

macro(lumeport_asset name file)
  cmake_parse_arguments(_asset "" "" "DEPENDS" ${ARGN})
  list(APPEND LUMEPORT_ASSET_ARGS "${name}=${file}")
  list(APPEND LUMEPORT_ASSET_FILES "${file}")
  list(APPEND LUMEPORT_ASSET_TARGETS ${_asset_DEPENDS})
endmacro()

function(lumeport_generate_assets)
  find_program(PYTHON3_FOR_ASSETS NAMES python3 REQUIRED)
  set(out ${CMAKE_BINARY_DIR}/generated/assets_data.cc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${PYTHON3_FOR_ASSETS} ${CMAKE_SOURCE_DIR}/tools/embed-assets ${out} ${LUMEPORT_ASSET_ARGS}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed-assets ${LUMEPORT_ASSET_FILES} ${LUMEPORT_ASSET_TARGETS}
    COMMENT "Embedding assets"
    VERBATIM)
  add_custom_target(lumeport_assets DEPENDS ${out})
  if(LUMEPORT_ASSET_TARGETS)
    add_dependencies(lumeport_assets ${LUMEPORT_ASSET_TARGETS})
  endif()
  set(LUMEPORT_ASSET_SOURCES ${out} PARENT_SCOPE)
endfunction()
