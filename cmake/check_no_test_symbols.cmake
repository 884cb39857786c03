# Fails when the shipped program holds any symbol of the test hooks.
#   cmake -DNM=nm -DPROGRAM=path/to/vessaro -P check_no_test_symbols.cmake
if(NOT NM OR NOT PROGRAM)
  message(FATAL_ERROR "usage: cmake -DNM=nm -DPROGRAM=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
execute_process(COMMAND ${NM} -C ${PROGRAM}
  OUTPUT_VARIABLE symbols ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}: ${problem}")
endif()
# The testing namespaces, the hooks' own types and entry points, and GoogleTest.
set(forbidden
  "platform::test::"
  "varedaro::test::"
  "MemoryComm"
  "ModelledUart"
  "TestPrinter"
  "MessageBoxRecord"
  "TextOutRecord"
  "startTextOutRecording"
  "takeMessageBoxes"
  "takeQueueWakeups"
  "queueWakeups"
  "setModalHook"
  "resetModalHook"
  "timerInterval"
  "testing::Test")
string(REPLACE "\n" ";" lines "${symbols}")
set(found)
foreach(line IN LISTS lines)
  foreach(name IN LISTS forbidden)
    string(FIND "${line}" "${name}" at)
    if(NOT at EQUAL -1)
      list(APPEND found "${line}")
      break()
    endif()
  endforeach()
endforeach()
if(found)
  list(LENGTH found count)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} holds ${count} test symbols:\n  ${shown}")
endif()
