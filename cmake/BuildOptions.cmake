# What decides the shipped bytes besides the sources and the tools, checked
# before anything is built: SOURCE_DATE_EPOCH and the build options of
# cmake/build-options.txt. Each refusal is one line naming the variable, so
# that a value dist/BUILDINFO could not carry back never builds.
#
# Sets QUARENDALE_SOURCE_DATE_EPOCH (empty: none) and QUARENDALE_BUILD_OPTIONS,
# the options' names in the file's order; each option is a cache variable
# holding one of its listed values.

# CMake reflows a message that starts with a word; one that starts with a
# space it prints as it stands, on one line.
function(_quarendale_refuse text)
  message(FATAL_ERROR " ${text}")
endfunction()

# SOURCE_DATE_EPOCH as this build was configured with it: the shipped file's
# time stamp and signing time. Kept in the cache so that a second build can
# be given the same (scripts/check-reproducible.sh). The PE header holds the
# stamp in 32 bits, and the record writes it back as it reads here: decimal,
# no sign, no leading zero.
set(_quarendale_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT _quarendale_epoch STREQUAL "")
  string(LENGTH "${_quarendale_epoch}" _quarendale_length)
  if(NOT _quarendale_epoch MATCHES "^(0|[1-9][0-9]*)$" OR _quarendale_length GREATER 10
     OR (_quarendale_length EQUAL 10 AND _quarendale_epoch STRGREATER "4294967295"))
    _quarendale_refuse("SOURCE_DATE_EPOCH is \"${_quarendale_epoch}\": it must be a whole number of seconds \
from 0 to 4294967295, in decimal without sign or leading zeros")
  endif()
endif()
set(QUARENDALE_SOURCE_DATE_EPOCH "${_quarendale_epoch}" CACHE INTERNAL
    "SOURCE_DATE_EPOCH at configure time; empty: none")

# The options, each one line: NAME DEFAULT [OTHER VALUE]... The comment line
# just above it is its description. An option whose values are OFF and ON is
# a CMake option, whose true and false spellings (yes, 1, off, ...) are
# recorded as ON and OFF; any other holds exactly one of its values.
set(_quarendale_options_file ${CMAKE_CURRENT_LIST_DIR}/build-options.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_quarendale_options_file})
file(STRINGS ${_quarendale_options_file} _quarendale_lines)
set(QUARENDALE_BUILD_OPTIONS "")
set(_quarendale_help "")
foreach(_quarendale_line IN LISTS _quarendale_lines)
  if(_quarendale_line MATCHES "^#")
    string(REGEX REPLACE "^# ?" "" _quarendale_help "${_quarendale_line}")
    continue()
  endif()
  # Names in capitals; values of printable ASCII without ';', which CMake
  # would take as a list.
  if(NOT _quarendale_line MATCHES "^[A-Z][A-Z0-9_]*( [!-:<-~]+)+$")
    _quarendale_refuse("${_quarendale_options_file}: \"${_quarendale_line}\" is not NAME DEFAULT [VALUE]...")
  endif()
  string(REPLACE " " ";" _quarendale_values "${_quarendale_line}")
  list(POP_FRONT _quarendale_values _quarendale_name)
  list(GET _quarendale_values 0 _quarendale_default)
  set(_quarendale_unique ${_quarendale_values})
  list(REMOVE_DUPLICATES _quarendale_unique)
  if(_quarendale_name IN_LIST QUARENDALE_BUILD_OPTIONS OR NOT _quarendale_unique STREQUAL _quarendale_values)
    _quarendale_refuse("${_quarendale_options_file}: ${_quarendale_name} is listed twice or lists a value twice")
  endif()
  list(APPEND QUARENDALE_BUILD_OPTIONS ${_quarendale_name})
  set(_quarendale_switch ${_quarendale_values})
  list(SORT _quarendale_switch)
  list(JOIN _quarendale_values " " _quarendale_listed)

  if(_quarendale_switch STREQUAL "OFF;ON")
    option(${_quarendale_name} "${_quarendale_help}" ${_quarendale_default})
    string(TOUPPER "${${_quarendale_name}}" _quarendale_value)
    if(_quarendale_value MATCHES "^(ON|YES|TRUE|Y|1)$")
      set(_quarendale_value ON)
    elseif(_quarendale_value MATCHES "^(OFF|NO|FALSE|N|0)$")
      set(_quarendale_value OFF)
    else()
      _quarendale_refuse("${_quarendale_name} is \"${${_quarendale_name}}\": it must be ON or OFF")
    endif()
    set(${_quarendale_name} ${_quarendale_value} CACHE BOOL "${_quarendale_help}" FORCE)
  else()
    set(${_quarendale_name} ${_quarendale_default} CACHE STRING "${_quarendale_help}")
    set_property(CACHE ${_quarendale_name} PROPERTY STRINGS ${_quarendale_values})
    if(NOT "${${_quarendale_name}}" IN_LIST _quarendale_values)
      _quarendale_refuse("${_quarendale_name} is \"${${_quarendale_name}}\": it must be one of ${_quarendale_listed}")
    endif()
  endif()
  set(_quarendale_help "")
endforeach()
