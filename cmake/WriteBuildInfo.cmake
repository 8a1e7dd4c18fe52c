# cmake -DSOURCE_DIR=dir -DOUT=BUILDINFO -DVERSION=v -DSOURCE_DATE_EPOCH=seconds
#       "-DBUILD_OPTIONS=NAME=value;..." "-DTOOLS=file;..." -DHOST_CACHE=CMakeCache.txt
#       -DRELEASE_INPUT=release|records -DFINGERPRINT=listing "-DFILES=a.exe;b.exe"
#       -P WriteBuildInfo.cmake
#
# Writes the build record of dist/ in the Key: value form of a Debian
# .buildinfo: the commit and state of the sources, SOURCE_DATE_EPOCH, the
# options that decide the bytes, the Debian package and version of every
# tool that made them (TOOLS, and the host compilers and libdivsufsort that
# HOST_CACHE names), the release folder's listing and its hash, and the
# sha256 of each of FILES that exists. scripts/reproduce.sh reads it back.
#
# It holds nothing of the building machine: no path (the listing's comment
# line, which names the folder, is left out), no user, nothing of the
# signing key. Rewritten only when its content changes.
include(${CMAKE_CURRENT_LIST_DIR}/SourceState.cmake)

# The packages that own the files, as "name (= version)".
function(owning_packages out)
  set(entries "")
  foreach(tool IN LISTS ARGN)
    if(NOT IS_ABSOLUTE "${tool}")
      find_program(found_${tool} ${tool})
      set(tool "${found_${tool}}")
    endif()
    if(NOT EXISTS "${tool}")
      continue()
    endif()
    file(REAL_PATH "${tool}" path)
    execute_process(COMMAND dpkg-query -S ${path} RESULT_VARIABLE result OUTPUT_VARIABLE owners ERROR_QUIET)
    get_filename_component(name "${path}" NAME)
    if(NOT result EQUAL 0)
      list(APPEND entries "${name} (= not from a package)")
      continue()
    endif()
    # "pkg[:arch][, pkg...]: path", one line per owner, diversions aside.
    string(REPLACE "\n" ";" owners "${owners}")
    set(suffix ": ${path}")
    string(LENGTH "${suffix}" suffix_length)
    foreach(line IN LISTS owners)
      string(LENGTH "${line}" length)
      math(EXPR owner_length "${length} - ${suffix_length}")
      if(owner_length LESS 1 OR line MATCHES "^diversion ")
        continue()
      endif()
      string(SUBSTRING "${line}" ${owner_length} -1 tail)
      if(NOT tail STREQUAL suffix)
        continue()
      endif()
      string(SUBSTRING "${line}" 0 ${owner_length} owner_list)
      string(REPLACE ", " ";" packages "${owner_list}")
      foreach(package IN LISTS packages)
        execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
          RESULT_VARIABLE result OUTPUT_VARIABLE version ERROR_QUIET)
        if(NOT result EQUAL 0 OR version STREQUAL "")
          set(version unknown)
        endif()
        list(APPEND entries "${package} (= ${version})")
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES entries)
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# The files the host tools were built with, from their build's cache.
set(host_files "")
if(EXISTS "${HOST_CACHE}")
  file(STRINGS "${HOST_CACHE}" cache REGEX "^(CMAKE_C_COMPILER|CMAKE_CXX_COMPILER|DIVSUFSORT_LIBRARY|DIVSUFSORT_INCLUDE_DIR):")
  foreach(line IN LISTS cache)
    string(REGEX REPLACE "^([A-Z_]+):[A-Z]+=(.*)$" "\\1;\\2" pair "${line}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    if(key STREQUAL "DIVSUFSORT_INCLUDE_DIR")
      set(value ${value}/divsufsort.h)
    endif()
    list(APPEND host_files ${value})
  endforeach()
endif()
owning_packages(packages ${TOOLS} ${host_files})

quarendale_source_state(${SOURCE_DIR} commit tree)
if("${SOURCE_DATE_EPOCH}" STREQUAL "")
  set(SOURCE_DATE_EPOCH none)
endif()
string(REPLACE ";" " " options "${BUILD_OPTIONS}")

set(text "Format: 1.0\nSource: quarendale-update\nVersion: ${VERSION}\n")
string(APPEND text "Source-Commit: ${commit}\nSource-Tree: ${tree}\nSource-Date-Epoch: ${SOURCE_DATE_EPOCH}\n")
string(APPEND text "Build-Options: ${options}\nInstalled-Build-Depends:\n")
list(JOIN packages ",\n " joined)
string(APPEND text " ${joined}\n")

file(STRINGS "${FINGERPRINT}" listing ENCODING UTF-8)
set(entries "")
foreach(line IN LISTS listing)
  if(NOT line MATCHES "^#")
    string(APPEND entries "${line}\n")
  endif()
endforeach()
string(SHA256 listing_hash "${entries}")
string(REGEX REPLACE "\n(.)" "\n \\1" indented " ${entries}")
string(APPEND text "Release-Input: ${RELEASE_INPUT}\nRelease-Fingerprint-Sha256: ${listing_hash}\n")
string(APPEND text "Release-Fingerprint:\n${indented}")

string(APPEND text "Checksums-Sha256:\n")
foreach(file IN LISTS FILES)
  if(EXISTS "${file}")
    file(SHA256 "${file}" hash)
    file(SIZE "${file}" size)
    get_filename_component(name "${file}" NAME)
    string(APPEND text " ${hash} ${size} ${name}\n")
  endif()
endforeach()

file(WRITE "${OUT}.tmp" "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
