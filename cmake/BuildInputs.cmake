# quarendale_record_inputs(<target>)
#
# Writes ${CMAKE_BINARY_DIR}/build-inputs/<target>.txt, which names what the
# target's bytes are made of besides its compilers: the compilers' dependency
# file of each of its objects and of the objects of every target it links,
# and each library file it links that is no target of this build. dist/BUILDINFO
# reads it (cmake/WriteBuildInfo.cmake) to find the Debian packages that went
# into the program and into the release tools that make its store, so that
# the record follows the build rather than a list kept by hand.
#
# One entry a line, a word and the rest of the line a path:
#   source DIR    the sources of this build: files below it are its own
#   build DIR     this build's folder: files below it are its own
#   directory DIR the folder the compiler ran in for the depfiles that follow,
#                 against which their relative paths are read
#   depfile FILE  a dependency file in make's form, as the compiler wrote it
#   library FILE  a library the link takes
#
# Written when the build is generated; the dependency files themselves
# exist once the objects are built.

# What one linked item stands for. A name (kernel32, gcc) is the library
# file the compiler's linker finds for -l<name>; an item that ends in
# -NOTFOUND or names nothing the compiler finds is kept as written, so that
# the record's step names it.
function(_quarendale_library_file item out)
  if(IS_ABSOLUTE "${item}")
    set(${out} "${item}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "^-l" "" name "${item}")
  if(WIN32)
    set(forms lib${name}.dll.a lib${name}.a)
  else()
    set(forms lib${name}.so lib${name}.a)
  endif()
  foreach(form IN LISTS forms)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${form}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(IS_ABSOLUTE "${found}")
      file(REAL_PATH "${found}" found)
      set(${out} "${found}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

# The targets of this build whose objects go into <target>, and the other
# libraries it links, following the link libraries of each target.
function(_quarendale_link_closure target targets_var libraries_var)
  set(pending ${target})
  set(targets "")
  set(libraries "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST targets)
      continue()
    endif()
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      # A library found on the system (Threads::Threads): the file it names
      # and what it links in turn.
      get_target_property(type ${current} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(location ${current} LOCATION)
        list(APPEND libraries "${location}")
      endif()
      get_target_property(items ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(items ${current} LINK_LIBRARIES)
    endif()
    list(APPEND targets ${current})
    if(NOT items)
      continue()
    endif()
    foreach(item IN LISTS items)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(item MATCHES "\\$<")
        message(FATAL_ERROR "${current} links ${item}, which the build record cannot follow")
      elseif(TARGET ${item})
        list(APPEND pending ${item})
      elseif(item MATCHES "^-" AND NOT item MATCHES "^-l")
        continue()  # a link flag (-pthread), no file
      else()
        _quarendale_library_file("${item}" file)
        list(APPEND libraries "${file}")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES libraries)
  set(${targets_var} ${targets} PARENT_SCOPE)
  set(${libraries_var} ${libraries} PARENT_SCOPE)
endfunction()

function(_quarendale_write_inputs target)
  _quarendale_link_closure(${target} targets libraries)
  set(text "source ${CMAKE_SOURCE_DIR}\nbuild ${CMAKE_BINARY_DIR}\n")
  foreach(current IN LISTS targets)
    get_target_property(type ${current} TYPE)
    get_target_property(imported ${current} IMPORTED)
    if(imported OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    # The Makefile generator compiles in the target's own folder, Ninja in
    # the build's. Each object's dependency file is the object's name and
    # .d; the resource compiler writes none (its script includes no header).
    if(CMAKE_GENERATOR MATCHES "Ninja")
      set(directory ${CMAKE_BINARY_DIR})
    else()
      set(directory "$<TARGET_PROPERTY:${current},BINARY_DIR>")
    endif()
    set(objects "$<FILTER:$<TARGET_OBJECTS:${current}>,EXCLUDE,\\.res$>")
    string(APPEND text "directory ${directory}\n"
                       "$<$<BOOL:${objects}>:depfile $<JOIN:${objects},.d\ndepfile >.d\n>")
  endforeach()
  foreach(library IN LISTS libraries)
    string(APPEND text "library ${library}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/build-inputs/${target}.txt CONTENT "${text}")
endfunction()

function(quarendale_record_inputs target)
  # Once the folder that calls it is read, so that the target's links are
  # known, and where the imported targets it links (Threads::Threads) are
  # seen.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _quarendale_write_inputs [[${target}]])")
endfunction()
