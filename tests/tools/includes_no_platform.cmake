# cmake -DDEPFILE_DIRS="dir;dir" -P includes_no_platform.cmake
#
# Fails, naming the object and the header, when a dependency file the
# compiler wrote below any of DEPFILE_DIRS lists a header of src/platform/:
# the release tools share the plan's data with the program, never the seam
# the program runs on. A folder without dependency files fails too, since
# it would prove nothing.
set(found "")
foreach(dir IN LISTS DEPFILE_DIRS)
  file(GLOB_RECURSE depfiles "${dir}/*.o.d")
  if(NOT depfiles)
    message(FATAL_ERROR "${dir}: no dependency files (*.o.d); build first")
  endif()
  foreach(depfile IN LISTS depfiles)
    file(READ "${depfile}" text)
    string(REGEX MATCHALL "[^ \t\r\n\\\\]*src/platform/[^ \t\r\n\\\\]*" headers "${text}")
    foreach(header IN LISTS headers)
      list(APPEND found "${depfile}: ${header}")
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "compiled against the platform seam:\n  ${found}")
endif()
message(STATUS "no object below ${DEPFILE_DIRS} includes src/platform/")
