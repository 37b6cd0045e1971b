# Windows-only parts of the build (included by CMakeLists.txt after the
# targets are defined).

# The linked lumeport.exe carries some 50 MB of debug information. The
# shipped file goes without; lumeport.debug keeps it, so that addr2line can
# name the frames of a stack trace in the log ("lumeport.exe+0x1a2b
# (0x140001a2b)": the second address with -e lumeport.debug).
find_program(LUMEPORT_OBJCOPY NAMES ${LUMEPORT_MINGW_TRIPLE}-objcopy REQUIRED)
find_program(LUMEPORT_NM NAMES ${LUMEPORT_MINGW_TRIPLE}-nm REQUIRED)
find_program(LUMEPORT_PYTHON3 NAMES python3 REQUIRED)
add_custom_command(TARGET lumeport POST_BUILD
  # While the program still has its symbols: GNU ld leaves the header's
  # entry of the load configuration directory empty.
  COMMAND ${LUMEPORT_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/set_load_config.py ${LUMEPORT_NM}
          $<TARGET_FILE:lumeport>
  COMMAND ${LUMEPORT_OBJCOPY} --only-keep-debug $<TARGET_FILE:lumeport> ${CMAKE_BINARY_DIR}/lumeport.debug
  COMMAND ${LUMEPORT_OBJCOPY} --strip-all --add-gnu-debuglink=${CMAKE_BINARY_DIR}/lumeport.debug
          $<TARGET_FILE:lumeport>
  COMMENT "Moving the debug information of lumeport.exe into lumeport.debug"
  VERBATIM)

# The load configuration directory (src/platform/load_config_win32.cc): the
# library holds it, but nothing refers to it, so the program asks for it.
target_link_options(lumeport PRIVATE -Wl,--require-defined=_load_config_used)

# The platform layer's unit tests and the Windows-only tests of the other
# folders as a Windows program; tests/test_windows.py runs it under wine. The
# other unit tests test no Windows code and run in the Linux build.
find_package(GTest CONFIG REQUIRED)
file(GLOB platform_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*_test.cc
     ${CMAKE_SOURCE_DIR}/src/*/*_win32_test.cc)
list(REMOVE_DUPLICATES platform_tests)
list(FILTER platform_tests EXCLUDE REGEX "_posix_test\\.cc$")
add_executable(lumeport_platform_test ${platform_tests})
target_link_libraries(lumeport_platform_test PRIVATE lumeport_core GTest::gtest_main)
set_target_properties(lumeport_platform_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The event log's message table (src/logger/event_messages.mc), compiled into
# lumeport.exe, which the event source names as its message file.
find_program(LUMEPORT_WINDMC NAMES ${LUMEPORT_MINGW_TRIPLE}-windmc REQUIRED)
find_program(LUMEPORT_WINDRES NAMES ${LUMEPORT_MINGW_TRIPLE}-windres REQUIRED)
set(event_messages_dir ${CMAKE_BINARY_DIR}/event_messages)
add_custom_command(
  OUTPUT ${event_messages_dir}/event_messages.o
  COMMAND ${CMAKE_COMMAND} -E make_directory ${event_messages_dir}
  COMMAND ${LUMEPORT_WINDMC} -h ${event_messages_dir} -r ${event_messages_dir}
          ${CMAKE_SOURCE_DIR}/src/logger/event_messages.mc
  COMMAND ${LUMEPORT_WINDRES} -O coff -I ${event_messages_dir}
          -i ${event_messages_dir}/event_messages.rc -o ${event_messages_dir}/event_messages.o
  DEPENDS ${CMAKE_SOURCE_DIR}/src/logger/event_messages.mc
  COMMENT "Compiling the event log's message table"
  VERBATIM)
target_sources(lumeport PRIVATE ${event_messages_dir}/event_messages.o)
