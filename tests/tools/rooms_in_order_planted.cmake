# cmake -DCHECK=rooms_in_order.cmake -DWORK=dir -P rooms_in_order_planted.cmake
#
# The room check must name every kind of mistake it exists for, and pass a
# tree in order: each case below writes a small tree into WORK, with at most
# one mistake planted, runs the check on it and wants its verdict. "@SC@"
# stands for a semicolon, which a CMake list would split on.

# A tree in order: the entries in main/, each room including below itself,
# a declaration, a call and a comment that name entry points outside main/.
set(tree_in_order
  "main/posix/entry_posix.cpp=#include \"update/update_run.h\"\nint main(int argc, char** argv) { return UpdateMain(0, 0, argv, 0)@SC@ }\n"
  "main/win32/entry_win32.cpp=#include <windows.h>\n#include \"update/update_run.h\"\nint WINAPI WinMain(HINSTANCE i, HINSTANCE p, LPSTR c, int s)\n{\n    return UpdateMain(i, p, c, s)@SC@\n}\n"
  "main/win32/startup_win32.cpp=extern \"C\" void WinMainCRTStartup(void)\n{\n    ExitProcess(WinMain(0, 0, 0, 0))@SC@\n}\n"
  "update/update_run.h=#include \"update/apply_update.h\"\nint UpdateMain(void* i, void* p, char* c, int s)@SC@\n"
  "update/apply_update.h=#include \"payload/payload_extract.h\"\n#include \"platform/platform.h\"\n"
  "payload/payload_extract.h=#include \"platform/platform.h\"\n"
  "platform/platform.h=// Called before WinMain(...) runs? No: main() calls the run.\nint PlatformMain(void)@SC@\nint main(int argc, char** argv)@SC@\n"
  "platform/platform_dispatch.cpp=#include \"platform/platform.h\"\n"
  "platform/win32/platform_win32.cpp=#include <windows.h>\n#include \"../platform.h\"\n"
  "platform/posix/platform_posix.cpp=#include \"platform/platform.h\"\n")

# Each mistake: the file it is planted in, its text, and what the check must
# say of it.
set(mistakes
  "platform/win32/entry_win32.cpp=#include \"update/update_run.h\"\n=platform/win32/entry_win32.cpp:1: includes update/update_run.h"
  "platform/posix/store.cpp=// the plan\n#include \"../../update/update_run.h\"\n=platform/posix/store.cpp:2: includes update/update_run.h"
  "platform/platform.h=#  include <main/win32/command_line.h>\n=platform/platform.h:1: includes main/win32/command_line.h"
  "platform/posix/record.h=#include \"payload/record_format.h\"\n=platform/posix/record.h:1: includes payload/record_format.h"
  "platform/win32/case.cpp=#include \"platform/posix/ascii_case.h\"\n=platform/win32/case.cpp:1: includes platform/posix/ascii_case.h"
  "update/update_run.cpp=#include \"platform/win32/command_line.h\"\n=update/update_run.cpp:1: includes platform/win32/command_line.h"
  "payload/payload_extract.cpp=#include \"update/update_plan.h\"\n=payload/payload_extract.cpp:1: includes update/update_plan.h"
  "update/update_run.cpp=#include \"main/win32/dll_search_win32.h\"\n=update/update_run.cpp:1: includes main/win32/dll_search_win32.h"
  "platform/posix/entry_posix.cpp=#include \"update/update_run.h\"\nint main(int argc, char** argv) { return UpdateMain(0, 0, argv, 0)@SC@ }\n=platform/posix/entry_posix.cpp:2: defines the entry point main outside main/"
  "platform/win32/entry_win32.cpp=#include <windows.h>\nint WINAPI WinMain(HINSTANCE i, HINSTANCE p, LPSTR c, int s)\n{\n    return 0@SC@\n}\n=platform/win32/entry_win32.cpp:2: defines the entry point WinMain outside main/"
  "platform/win32/startup_win32.cpp=extern \"C\" void WinMainCRTStartup(void)\n{\n}\n=platform/win32/startup_win32.cpp:1: defines the entry point WinMainCRTStartup outside main/"
  "update/update_run.cpp=main(void)\n{\n}\n=update/update_run.cpp:1: defines the entry point main outside main/")

function(write_tree root)
  file(REMOVE_RECURSE "${root}")
  foreach(entry IN LISTS ARGN)
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 text)
    string(REPLACE "@SC@" ";" text "${text}")
    file(WRITE "${root}/${name}" "${text}")
  endforeach()
endfunction()

function(run_check root result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
write_tree("${WORK}/in-order" ${tree_in_order})
run_check("${WORK}/in-order" result output)
if(NOT result EQUAL 0)
  list(APPEND failures "a tree in order was refused:\n${output}")
endif()

set(case 0)
foreach(mistake IN LISTS mistakes)
  math(EXPR case "${case} + 1")
  string(FIND "${mistake}" "=" at REVERSE)
  string(SUBSTRING "${mistake}" 0 ${at} planted)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${mistake}" ${at} -1 expected)
  string(FIND "${planted}" "=" at)
  string(SUBSTRING "${planted}" 0 ${at} where)
  # The tree in order, with the planted file added or put in place of its own.
  set(tree "")
  foreach(entry IN LISTS tree_in_order)
    string(FIND "${entry}" "${where}=" at)
    if(NOT at EQUAL 0)
      list(APPEND tree "${entry}")
    endif()
  endforeach()
  write_tree("${WORK}/mistake-${case}" ${tree} "${planted}")
  run_check("${WORK}/mistake-${case}" result output)
  string(FIND "${output}" "${expected}" named)
  if(result EQUAL 0 OR named EQUAL -1)
    list(APPEND failures "${where}: wanted \"${expected}\", got (exit ${result}):\n${output}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "the room check passes a tree in order and names every planted mistake")
