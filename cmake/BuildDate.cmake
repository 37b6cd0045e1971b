# The build date text: "YYYY-MM-DD HH:MM:SS +hhmm", the moment of configuring.
execute_process(COMMAND date "+%Y-%m-%d %H:%M:%S %z"
                OUTPUT_VARIABLE LUMEPORT_BUILD_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE date_rc ERROR_QUIET)
if(NOT date_rc EQUAL 0 OR LUMEPORT_BUILD_DATE STREQUAL "")
  string(TIMESTAMP LUMEPORT_BUILD_DATE "%Y-%m-%d %H:%M:%S +0000" UTC)
endif()
