# Fails when a program links a Qt library.
#   cmake -DPROGRAM=path/to/program -P check_no_qt.cmake
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${PROGRAM}")
endif()
if(libraries MATCHES "libQt[^ \n]*")
  message(FATAL_ERROR "${PROGRAM} links ${CMAKE_MATCH_0}: it is meant to need no window system")
endif()
