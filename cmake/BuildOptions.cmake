# What decides the shipped bytes besides the sources and tools, checked before
# anything is built: SOURCE_DATE_EPOCH, the options of cmake/build-options.txt
# and the flags. Each refusal is one line naming the variable and its value (a
# message starting with a space CMake prints as it stands), so that what
# dist/BUILDINFO could not carry back never builds. Sets
# QUARENDALE_SOURCE_DATE_EPOCH (empty: none) and QUARENDALE_BUILD_OPTIONS, the
# options' names in the file's order, each a cache variable of a listed value.

# SOURCE_DATE_EPOCH: the shipped file's time stamp (32 bits) and signing time,
# as the record writes it back: decimal, no sign, no leading zero. The shipped
# build keeps its first configuration's (cmake --build configures again when a
# CMake file changes), refuses an environment holding another, and takes
# another from -DSOURCE_DATE_EPOCH= (empty: none). No other build uses it.
foreach(_quarendale_epoch IN ITEMS "$ENV{SOURCE_DATE_EPOCH}" "$CACHE{SOURCE_DATE_EPOCH}")
  if(NOT _quarendale_epoch MATCHES "^(0|[1-9][0-9]*)?$" OR _quarendale_epoch GREATER 4294967295)
    message(FATAL_ERROR " SOURCE_DATE_EPOCH is \"${_quarendale_epoch}\": it must be a whole number of seconds \
from 0 to 4294967295, in decimal without sign or leading zeros")
  endif()
endforeach()
if(QUARENDALE_SHIPPED_BUILD AND NOT QUARENDALE_TOOLS_ONLY)
  set(SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING "The shipped file's time stamp, kept; empty: none")
endif()
set(QUARENDALE_SOURCE_DATE_EPOCH "$CACHE{SOURCE_DATE_EPOCH}")
if(DEFINED CACHE{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^(${QUARENDALE_SOURCE_DATE_EPOCH})?$")
  message(FATAL_ERROR " SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\" in the environment, where this build keeps \
\"${QUARENDALE_SOURCE_DATE_EPOCH}\" (empty: none): -DSOURCE_DATE_EPOCH= changes it, or configure a new build folder")
endif()

# The options, each one line: NAME DEFAULT [OTHER VALUE]... The comment line
# just above it is its description. An option whose values are OFF and ON is
# a CMake option, whose true and false spellings (yes, y, 1, off, ...) are
# recorded as ON and OFF; any other holds exactly one of its values.
set(_quarendale_options_file ${CMAKE_CURRENT_LIST_DIR}/build-options.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_quarendale_options_file})
file(STRINGS ${_quarendale_options_file} _quarendale_lines)
set(QUARENDALE_BUILD_OPTIONS "")
set(_quarendale_help "")
foreach(_quarendale_line IN LISTS _quarendale_lines)
  if(_quarendale_line MATCHES "^# ?(.*)")
    set(_quarendale_help "${CMAKE_MATCH_1}")
    continue()
  endif()
  # Names in capitals; values of printable ASCII without ';', which CMake would take as a list.
  if(NOT _quarendale_line MATCHES "^[A-Z][A-Z0-9_]*( [!-:<-~]+)+$")
    message(FATAL_ERROR " ${_quarendale_options_file}: \"${_quarendale_line}\" is not NAME DEFAULT [VALUE]...")
  endif()
  string(REPLACE " " ";" _quarendale_values "${_quarendale_line}")
  list(POP_FRONT _quarendale_values _quarendale_name)
  list(GET _quarendale_values 0 _quarendale_default)
  set(_quarendale_unique ${_quarendale_values})
  list(REMOVE_DUPLICATES _quarendale_unique)
  if(_quarendale_name IN_LIST QUARENDALE_BUILD_OPTIONS OR NOT _quarendale_unique STREQUAL _quarendale_values)
    message(FATAL_ERROR " ${_quarendale_options_file}: ${_quarendale_name} is listed twice or lists a value twice")
  endif()
  list(APPEND QUARENDALE_BUILD_OPTIONS ${_quarendale_name})
  list(SORT _quarendale_unique)
  list(JOIN _quarendale_values " " _quarendale_listed)
  if(_quarendale_unique STREQUAL "OFF;ON")
    option(${_quarendale_name} "${_quarendale_help}" ${_quarendale_default})
    string(TOUPPER "${${_quarendale_name}}" _quarendale_value)
    string(REGEX REPLACE "^(YES|TRUE|Y|1)$" "ON" _quarendale_value "${_quarendale_value}")
    string(REGEX REPLACE "^(NO|FALSE|N|0)$" "OFF" _quarendale_value "${_quarendale_value}")
    if(NOT _quarendale_value MATCHES "^(ON|OFF)$")
      message(FATAL_ERROR " ${_quarendale_name} is \"${${_quarendale_name}}\": it must be ON or OFF")
    endif()
    set(${_quarendale_name} ${_quarendale_value} CACHE BOOL "${_quarendale_help}" FORCE)
  else()
    set(${_quarendale_name} ${_quarendale_default} CACHE STRING "${_quarendale_help}")
    set_property(CACHE ${_quarendale_name} PROPERTY STRINGS ${_quarendale_values})
    if(NOT "${${_quarendale_name}}" IN_LIST _quarendale_values)
      message(FATAL_ERROR " ${_quarendale_name} is \"${${_quarendale_name}}\": it must be one of ${_quarendale_listed}")
    endif()
  endif()
  set(_quarendale_help "")
endforeach()

# The shipped build and the release tools that make its store (built with
# QUARENDALE_SHIPPED_BUILD on, cmake/HostTools.cmake) take no flags from the
# environment, nor CMake's flag variables but at CMake's own values.
if(QUARENDALE_SHIPPED_BUILD)
  set(_quarendale_why "what decides the shipped bytes comes only from the preset and cmake/build-options.txt")
  foreach(_quarendale_variable IN ITEMS CFLAGS CXXFLAGS CPPFLAGS ASMFLAGS LDFLAGS RCFLAGS)
    if(NOT "$ENV{${_quarendale_variable}}" STREQUAL "")
      message(FATAL_ERROR " ${_quarendale_variable} is \"$ENV{${_quarendale_variable}}\" in the environment: ${_quarendale_why}")
    endif()
  endforeach()
  get_cmake_property(_quarendale_cached CACHE_VARIABLES)
  foreach(_quarendale_variable IN LISTS _quarendale_cached)
    string(STRIP "${${_quarendale_variable}_INIT}" _quarendale_default)
    set(_quarendale_value "$CACHE{${_quarendale_variable}}")
    if((_quarendale_variable MATCHES "^CMAKE_.+_(FLAGS|STANDARD_LIBRARIES)(_[A-Z]+)?$"
        AND NOT _quarendale_value STREQUAL _quarendale_default)
       OR _quarendale_variable MATCHES "^CMAKE_(INTERPROCEDURAL_OPTIMIZATION|POSITION_INDEPENDENT_CODE|.+_EXTENSIONS)$"
       # The program's build type is the preset's; the tools', cmake/HostTools.cmake's.
       OR (_quarendale_variable STREQUAL "CMAKE_BUILD_TYPE" AND NOT QUARENDALE_TOOLS_ONLY
           AND NOT _quarendale_value STREQUAL "MinSizeRel"))
      message(FATAL_ERROR " ${_quarendale_variable} is \"${_quarendale_value}\": ${_quarendale_why}")
    endif()
  endforeach()
endif()
