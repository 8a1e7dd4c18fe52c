# cmake -DSOURCE_DIR=dir -DOUT=BUILDINFO -DVERSION=v -DSOURCE_DATE_EPOCH=seconds
#       "-DBUILD_OPTIONS=NAME=value;..." "-DTOOLS=file;..." "-DINPUTS=inputs.txt;..."
#       "-DHOST_CACHES=CMakeCache.txt;..." -DRELEASE_INPUT=release|records
#       -DFINGERPRINT=listing "-DFILES=a.exe;b.exe" -P WriteBuildInfo.cmake
#
# Writes the build record of dist/ in the Key: value form of a Debian
# .buildinfo: the commit and state of the sources, SOURCE_DATE_EPOCH, the
# options that decide the bytes, the Debian package and version of every
# file of the building machine that went into them, the release folder's
# listing and its hash, and the sha256 of each of FILES that exists.
# scripts/reproduce.sh reads it back.
#
# Those files are TOOLS, the compilers each of HOST_CACHES names, and what
# each of INPUTS (cmake/BuildInputs.cmake) lists: every file the compilers'
# dependency files name outside the build's own source and build folders,
# and the libraries linked. A file that is not there or that no package
# owns fails the step, naming it: a record that leaves something out cannot
# be rebuilt from.
#
# It holds nothing of the building machine: no path (the listing's comment
# line, which names the folder, is left out), no user, nothing of the
# signing key. Rewritten only when its content changes.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/SourceState.cmake)

# One line, as CMake prints a message that starts with a space.
function(fail text)
  message(FATAL_ERROR " BUILDINFO: ${text}")
endfunction()

# The files found so far (absolute, symbolic links resolved), each with
# where it was found, for the line that names it.
set(machine_files "")
function(add_machine_file path origin)
  file(REAL_PATH "${path}" real)
  string(MD5 key "${real}")
  if(NOT DEFINED origin_${key})
    set(origin_${key} "${origin}" PARENT_SCOPE)
    set(unresolved_${key} "${path}" PARENT_SCOPE)
    list(APPEND machine_files "${real}")
    set(machine_files "${machine_files}" PARENT_SCOPE)
  endif()
endfunction()

# A program given by name or path: the file it is.
function(program_file program out)
  if(NOT IS_ABSOLUTE "${program}")
    find_program(found "${program}" NO_CACHE)
    if(NOT found)
      fail("${program}: no such program, though the build ran it")
    endif()
    set(program "${found}")
  endif()
  if(NOT EXISTS "${program}")
    fail("${program}: not there, though the build ran it")
  endif()
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

foreach(tool IN LISTS TOOLS)
  program_file("${tool}" path)
  add_machine_file("${path}" "a tool of the build")
endforeach()

# The release tools' compilers, from their build's cache.
foreach(cache IN LISTS HOST_CACHES)
  if(NOT EXISTS "${cache}")
    fail("${cache}: not there: the release tools' build, whose compilers the record names, has no cache")
  endif()
  foreach(key CMAKE_C_COMPILER CMAKE_CXX_COMPILER)
    file(STRINGS "${cache}" line REGEX "^${key}:[A-Z]+=")
    if(NOT line)
      fail("${cache}: no ${key}")
    endif()
    string(REGEX REPLACE "^[^=]*=" "" compiler "${line}")
    program_file("${compiler}" path)
    add_machine_file("${path}" "${key} of ${cache}")
  endforeach()
endforeach()

# The prerequisites a dependency file names, in make's form as the
# compilers write it: "target: prerequisite...", lines continued by a
# backslash, a space in a name written "\ ", a # "\#" and a $ "$$". Relative
# names are read against directory.
string(ASCII 31 space_mark)
function(depfile_prerequisites depfile directory out)
  file(READ "${depfile}" text)
  if(text MATCHES ";")
    fail("${depfile}: a name holds a ';', which the record cannot carry")
  endif()
  string(REGEX REPLACE "\\\\\r?\n" " " text "${text}")
  string(REPLACE "\\ " "${space_mark}" text "${text}")
  string(REPLACE "\\#" "#" text "${text}")
  string(REPLACE "$$" "$" text "${text}")
  string(REGEX MATCHALL "[^ \t\r\n]+" words "${text}")
  list(LENGTH words count)
  set(first "")
  if(count GREATER 1)
    list(GET words 0 first)
  endif()
  if(NOT first MATCHES ".:$")
    fail("${depfile}: not a dependency file in make's form (target: prerequisite...)")
  endif()
  set(paths "")
  foreach(word IN LISTS words)
    if(word MATCHES ":$")
      continue()  # a target
    endif()
    string(REPLACE "${space_mark}" " " word "${word}")
    cmake_path(ABSOLUTE_PATH word BASE_DIRECTORY "${directory}" NORMALIZE OUTPUT_VARIABLE path)
    list(APPEND paths "${path}")
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

# The build's own files (its sources, generated files, objects): no package's.
set(own_trees "")
foreach(inputs IN LISTS INPUTS)
  if(NOT EXISTS "${inputs}")
    fail("${inputs}: not there: the build did not say what it was made of (a build of older sources?)")
  endif()
  file(STRINGS "${inputs}" lines ENCODING UTF-8)
  set(directory "")
  set(candidates "")  # each path named once, its origin in found_in_<md5>
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(source|build|directory|depfile|library) (/.*)$")
      fail("${inputs}: \"${line}\" is no entry of the form")
    endif()
    set(kind ${CMAKE_MATCH_1})
    set(path "${CMAKE_MATCH_2}")
    if(kind STREQUAL "source" OR kind STREQUAL "build")
      file(REAL_PATH "${path}" tree)
      list(APPEND own_trees "${tree}")
    elseif(kind STREQUAL "directory")
      set(directory "${path}")
    elseif(NOT EXISTS "${path}")
      fail("${path}: not there, though ${inputs} names it as a ${kind} (build again)")
    elseif(kind STREQUAL "depfile")
      depfile_prerequisites("${path}" "${directory}" prerequisites)
      foreach(prerequisite IN LISTS prerequisites)
        string(MD5 key "${prerequisite}")
        if(NOT DEFINED found_in_${key})
          set(found_in_${key} "${path}")
          list(APPEND candidates "${prerequisite}")
        endif()
      endforeach()
    else()
      string(MD5 key "${path}")
      set(found_in_${key} "a library linked (${inputs})")
      list(APPEND candidates "${path}")
    endif()
  endforeach()
  # Only now are the build's own folders known.
  foreach(path IN LISTS candidates)
    string(MD5 key "${path}")
    set(origin "${found_in_${key}}")
    unset(found_in_${key})
    if(NOT EXISTS "${path}")
      fail("${path}: not there, though ${origin} names it")
    endif()
    file(REAL_PATH "${path}" real)
    set(own FALSE)
    foreach(tree IN LISTS own_trees)
      string(FIND "${real}/" "${tree}/" at)
      if(at EQUAL 0)
        set(own TRUE)
      endif()
    endforeach()
    if(NOT own)
      add_machine_file("${path}" "${origin}")
    endif()
  endforeach()
endforeach()

# The packages that own the files, with dpkg-query -S over all of them at
# once: "pkg[:arch][, pkg...]: path" a line (diversions aside). A file that
# dpkg knows by another name is looked for under it: the name the build
# gave it, before its links were resolved, or the one without /usr that a
# package installed it under before /usr was merged.
find_program(dpkg_query dpkg-query NO_CACHE)
if(NOT dpkg_query)
  fail("dpkg-query: not found: the record names the Debian packages that made the bytes")
endif()
function(find_owners paths)
  if(NOT paths)
    return()
  endif()
  execute_process(COMMAND ${dpkg_query} -S ${paths} OUTPUT_VARIABLE output ERROR_QUIET)
  string(REPLACE "\n" ";" output_lines "${output}")
  foreach(line IN LISTS output_lines)
    string(FIND "${line}" ": /" at)
    if(at LESS 1 OR line MATCHES "^diversion ")
      continue()
    endif()
    string(SUBSTRING "${line}" 0 ${at} owner_list)
    math(EXPR at "${at} + 2")
    string(SUBSTRING "${line}" ${at} -1 path)
    string(MD5 key "${path}")
    string(REPLACE ", " ";" owners "${owner_list}")
    set(owners_${key} ${owners_${key}} ${owners} PARENT_SCOPE)
  endforeach()
endfunction()

find_owners("${machine_files}")
set(others "")
foreach(real IN LISTS machine_files)
  string(MD5 key "${real}")
  if(NOT DEFINED owners_${key})
    cmake_path(NORMAL_PATH unresolved_${key} OUTPUT_VARIABLE given)
    string(REGEX REPLACE "^/usr/(s?bin|lib[^/]*)/" "/\\1/" unmerged "${real}")
    set(alternatives_${key} "")
    foreach(other IN ITEMS "${given}" "${unmerged}")
      if(NOT other STREQUAL real)
        list(APPEND alternatives_${key} "${other}")
        list(APPEND others "${other}")
      endif()
    endforeach()
  endif()
endforeach()
list(REMOVE_DUPLICATES others)
find_owners("${others}")

# A file that a package of the machine's own architecture and the same
# package of another both hold (a header of libc6-dev:amd64 and of
# libc6-dev:i386, which Wine brings) is the same file in each: the machine's
# own one is recorded, so that a rebuild needs no foreign architecture.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native_arch OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
set(packages "")
foreach(real IN LISTS machine_files)
  string(MD5 key "${real}")
  set(owners ${owners_${key}})
  foreach(other IN LISTS alternatives_${key})
    if(NOT owners)
      string(MD5 other_key "${other}")
      set(owners ${owners_${other_key}})
    endif()
  endforeach()
  if(NOT owners)
    fail("${real}: no Debian package owns it, though ${origin_${key}} names it")
  endif()
  foreach(owner IN LISTS owners)
    string(REGEX REPLACE ":[^:]+$" ":${native_arch}" own_arch "${owner}")
    if(owner STREQUAL own_arch OR NOT own_arch IN_LIST owners)
      list(APPEND packages ${owner})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

# Each package's installed version, again in one call.
set(entries "")
if(packages)
  execute_process(COMMAND ${dpkg_query} -W "-f=\${binary:Package} \${Version}\\n" ${packages}
    OUTPUT_VARIABLE output ERROR_QUIET)
  string(REPLACE "\n" ";" output_lines "${output}")
  foreach(line IN LISTS output_lines)
    if(line MATCHES "^([^ ]+) (.+)$")
      string(MD5 key "${CMAKE_MATCH_1}")
      set(version_${key} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  foreach(package IN LISTS packages)
    string(MD5 key "${package}")
    if(NOT DEFINED version_${key})
      fail("package ${package}: no installed version")
    endif()
    list(APPEND entries "${package} (= ${version_${key}})")
  endforeach()
endif()

quarendale_source_state(${SOURCE_DIR} commit tree)
if("${SOURCE_DATE_EPOCH}" STREQUAL "")
  set(SOURCE_DATE_EPOCH none)
endif()
string(REPLACE ";" " " options "${BUILD_OPTIONS}")

set(text "Format: 1.0\nSource: quarendale-update\nVersion: ${VERSION}\n")
string(APPEND text "Source-Commit: ${commit}\nSource-Tree: ${tree}\nSource-Date-Epoch: ${SOURCE_DATE_EPOCH}\n")
string(APPEND text "Build-Options: ${options}\nInstalled-Build-Depends:\n")
list(JOIN entries ",\n " joined)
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
