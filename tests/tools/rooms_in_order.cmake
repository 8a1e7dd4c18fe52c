# cmake -DSOURCE_DIR=dir -P rooms_in_order.cmake
#
# Fails, naming the file, the line and what it includes or defines, when the
# program's rooms below SOURCE_DIR (src/) stop standing in the order the
# program runs:
#   main/      the entry points and the Windows start-up, above everything;
#   update/    the run and its plan;
#   payload/   one payload record into one file;
#   platform/  the seam (platform.h and its dispatch), with its two sides,
#              win32/ (what ships) and posix/ (the native stand-in).
# A room includes its own headers and those of the rooms below it, never one
# above; nothing above the seam includes one of its sides, nor one side the
# other; and an entry point (main, WinMain, the start-up's own
# WinMainCRTStartup and their kin) is defined in main/ alone. A tree without
# sources fails too, since it would prove nothing.

# room>folder: nothing in the room includes a header of the folder (both
# below SOURCE_DIR).
set(rules
  platform/>update/ platform/>payload/ platform/>main/
  platform/win32/>platform/posix/ platform/posix/>platform/win32/
  payload/>update/ payload/>main/ payload/>platform/win32/ payload/>platform/posix/
  update/>main/ update/>platform/win32/ update/>platform/posix/)
set(entry_names "w?main|w?WinMain|w?WinMainCRTStartup|w?mainCRTStartup|DllMain|DllMainCRTStartup")

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "${SOURCE_DIR}: no such folder")
endif()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.c" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
if(NOT files)
  message(FATAL_ERROR "${SOURCE_DIR}: no sources (*.c, *.cpp, *.h)")
endif()

set(found "")
foreach(file IN LISTS files)
  # One list element a line: first the characters a CMake list would split
  # or join on are put out of the way.
  file(READ "${SOURCE_DIR}/${file}" text)
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  get_filename_component(dir "${SOURCE_DIR}/${file}" DIRECTORY)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      # Beside the including file first, as the compiler looks; else from
      # SOURCE_DIR, the program's include root.
      set(included "${CMAKE_MATCH_1}")
      string(REPLACE "<backslash>" "/" included "${included}")
      if(EXISTS "${dir}/${included}")
        cmake_path(SET target NORMALIZE "${dir}/${included}")
        cmake_path(RELATIVE_PATH target BASE_DIRECTORY "${SOURCE_DIR}")
      else()
        cmake_path(SET target NORMALIZE "${included}")
      endif()
      foreach(rule IN LISTS rules)
        string(REPLACE ">" ";" rule "${rule}")
        list(GET rule 0 room)
        list(GET rule 1 folder)
        string(FIND "${file}" "${room}" in_room)
        string(FIND "${target}" "${folder}" in_folder)
        if(in_room EQUAL 0 AND in_folder EQUAL 0)
          list(APPEND found "${file}:${number}: includes ${target}, but nothing in ${room} includes ${folder}")
        endif()
      endforeach()
    endif()
    # A definition starts at the line's first column and does not end as a
    # declaration does; calls stand indented in a body.
    string(FIND "${file}" "main/" at)
    if(NOT at EQUAL 0 AND line MATCHES "^([A-Za-z_][^(]*[^A-Za-z0-9_(]|)(${entry_names})[ \t]*\\(")
      set(entry "${CMAKE_MATCH_2}")
      if(NOT line MATCHES "\\)[ \t]*<semicolon>[ \t]*$")
        list(APPEND found "${file}:${number}: defines the entry point ${entry} outside main/")
      endif()
    endif()
  endforeach()
endforeach()

if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "the rooms below ${SOURCE_DIR} are out of order:\n  ${found}")
endif()
list(LENGTH files count)
message(STATUS "${SOURCE_DIR}: the rooms stand in order (${count} sources)")
