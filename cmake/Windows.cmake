# Windows-only parts of the build (included by CMakeLists.txt after the
# targets are defined).

# The linked lumeport.exe carries some 50 MB of debug information. The
# shipped file goes without; lumeport.debug keeps it, so that addr2line can
# name the frames of a stack trace in the log ("lumeport.exe+0x1a2b
# (0x140001a2b)": the second address with -e lumeport.debug).
find_program(LUMEPORT_OBJCOPY NAMES ${LUMEPORT_MINGW_TRIPLE}-objcopy REQUIRED)
add_custom_command(TARGET lumeport POST_BUILD
  COMMAND ${LUMEPORT_OBJCOPY} --only-keep-debug $<TARGET_FILE:lumeport> ${CMAKE_BINARY_DIR}/lumeport.debug
  COMMAND ${LUMEPORT_OBJCOPY} --strip-all --add-gnu-debuglink=${CMAKE_BINARY_DIR}/lumeport.debug
          $<TARGET_FILE:lumeport>
  COMMENT "Moving the debug information of lumeport.exe into lumeport.debug"
  VERBATIM)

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
