# quarendale_record_inputs(<target>)
#
# Writes ${CMAKE_BINARY_DIR}/build-inputs/<target>.txt, the facts of what the
# target's bytes are made of besides its compilers, for dist/BUILDINFO
# (scripts/buildrecord reads them): one entry a line, a word and a path:
#   source DIR, build DIR  this build's own folders: files below them are its own
#   directory DIR          the folder the compiler ran in for the depfiles that follow
#   depfile FILE           the compiler's dependency file of an object of the target
#                          or of a target it links
#   library FILE           a library file it links that is no target of this build
# Written when the build is generated; the dependency files exist once the
# objects are built.
function(_quarendale_write_inputs target)
  set(pending ${target})
  set(seen "")
  set(text "source ${CMAKE_SOURCE_DIR}\nbuild ${CMAKE_BINARY_DIR}\n")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      # A library found on the system (Threads::Threads): its file and what it links.
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(location ${current} LOCATION)
        string(APPEND text "library ${location}\n")
      endif()
      get_target_property(items ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(items ${current} LINK_LIBRARIES)
      # The Makefile generator compiles in the target's own folder, Ninja in the build's;
      # the resource compiler writes no dependency file.
      set(directory "$<TARGET_PROPERTY:${current},BINARY_DIR>")
      if(CMAKE_GENERATOR MATCHES "Ninja")
        set(directory ${CMAKE_BINARY_DIR})
      endif()
      set(objects "$<FILTER:$<TARGET_OBJECTS:${current}>,EXCLUDE,\\.res$>")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        string(APPEND text "directory ${directory}\n$<$<BOOL:${objects}>:depfile $<JOIN:${objects},.d\ndepfile >.d\n>")
      endif()
    endif()
    list(FILTER items EXCLUDE REGEX "-NOTFOUND$")
    foreach(item IN LISTS items)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(item MATCHES "\\$<")
        message(FATAL_ERROR "${current} links ${item}, which the build record cannot follow")
      elseif(TARGET ${item})
        list(APPEND pending ${item})
      elseif(IS_ABSOLUTE "${item}")
        string(APPEND text "library ${item}\n")
      elseif(item MATCHES "^-l" OR NOT item MATCHES "^-")  # not a link flag (-pthread)
        # A library name: the file the compiler's linker finds for -l<name>, or the name
        # as it stands, which the record's step then names.
        string(REGEX REPLACE "^-l" "" name "${item}")
        set(file "${item}")
        foreach(form IN ITEMS lib${name}.dll.a lib${name}.so lib${name}.a)
          execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${form}
            OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
          if(IS_ABSOLUTE "${found}" AND file STREQUAL item)
            file(REAL_PATH "${found}" file)
          endif()
        endforeach()
        string(APPEND text "library ${file}\n")
      endif()
    endforeach()
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/build-inputs/${target}.txt CONTENT "${text}")
endfunction()

# Once the folder that calls it is read, so that the target's links are known.
function(quarendale_record_inputs target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _quarendale_write_inputs [[${target}]])")
endfunction()
