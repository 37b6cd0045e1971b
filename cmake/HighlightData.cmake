# The code highlighter's language data travels inside the executable: lang.map
# and every *.lang definition (they include one another), as the assets
# "highlight/<file>", which the documentation writes out for the highlighter
# (src/doc/highlight_data.cc). The data is Debian's libsource-highlight-common,
# the one that belongs to the library both builds use; it holds no code, so the
# Windows build takes it from the same place.
set(LUMEPORT_HIGHLIGHT_DATA /usr/share/source-highlight CACHE PATH
    "folder with the code highlighter's lang.map and *.lang files")
if(NOT EXISTS ${LUMEPORT_HIGHLIGHT_DATA}/lang.map)
  message(FATAL_ERROR "The code highlighter's language data is missing in "
          "'${LUMEPORT_HIGHLIGHT_DATA}' (Debian: libsource-highlight-common; run tools/install-deps).")
endif()
file(GLOB LUMEPORT_HIGHLIGHT_FILES CONFIGURE_DEPENDS ${LUMEPORT_HIGHLIGHT_DATA}/*.lang)
list(APPEND LUMEPORT_HIGHLIGHT_FILES ${LUMEPORT_HIGHLIGHT_DATA}/lang.map)
foreach(file IN LISTS LUMEPORT_HIGHLIGHT_FILES)
  get_filename_component(name ${file} NAME)
  lumeport_asset(highlight/${name} ${file})
endforeach()
