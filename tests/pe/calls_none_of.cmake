# cmake -DOBJDUMP=tool -DARCHIVE=library.a -DFUNCTIONS="memcpy;memmove" -P calls_none_of.cmake
#
# Fails, naming them, when the code in ARCHIVE calls any of FUNCTIONS: its
# relocations are read with OBJDUMP, so a call the compiler emitted on its
# own counts as well.
execute_process(COMMAND ${OBJDUMP} -r ${ARCHIVE} OUTPUT_VARIABLE relocations RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -r ${ARCHIVE} failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${relocations}")
set(found "")
foreach(line IN LISTS lines)
  foreach(function IN LISTS FUNCTIONS)
    if(line MATCHES "[ \t]_?${function}$")
      list(APPEND found "${line}")
    endif()
  endforeach()
endforeach()
list(JOIN FUNCTIONS " or " functions)
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "${ARCHIVE} calls ${functions}:\n  ${found}")
endif()
message(STATUS "${ARCHIVE}: no call to ${functions}")
