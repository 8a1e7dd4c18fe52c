# quarendale_shipped_files(PROGRAM <target> SHIPPED <file> SIGNED <file> SIGN <bool>
#                          [SIGN_OPTIONS <option>...] [SIGN_INPUTS <file>...] RECORD <file>)
#
# Puts the linked <target> at SHIPPED, the file to ship, and defines
# quarendale_dist, which writes the rest of its folder: with SIGN, a copy
# signed with cmake/SignProgram.cmake at SIGNED (SIGN_OPTIONS: its -D options;
# SIGN_INPUTS: the files it reads); without, no signed copy, one of an
# earlier configuration removed; and SHA256SUMS of what is there. RECORD, the
# build record of an earlier build, goes first: it is written anew once the
# folder is whole (quarendale_build_record).
#
# Signing runs on the linked file after everything else.
function(quarendale_shipped_files)
  cmake_parse_arguments(ARG "" "PROGRAM;SHIPPED;SIGNED;SIGN;RECORD" "SIGN_OPTIONS;SIGN_INPUTS" ${ARGN})
  quarendale_find_python()
  set(write_sums ${QUARENDALE_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/buildrecord sums)
  cmake_path(GET ARG_SHIPPED PARENT_PATH dist)
  cmake_path(GET ARG_SHIPPED STEM name)
  set_target_properties(${ARG_PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dist} OUTPUT_NAME ${name})

  set(checksums ${dist}/SHA256SUMS)
  set(outputs ${checksums})
  set(commands "")
  set(files ${ARG_SHIPPED})
  if(ARG_SIGN)
    list(APPEND outputs ${ARG_SIGNED})
    list(APPEND files ${ARG_SIGNED})
    # SHA256SUMS lists the unsigned file alone until a signed copy passed, so
    # that it always holds what the folder holds, whether the signing fails
    # or not.
    list(APPEND commands
      COMMAND ${write_sums} --out ${checksums} ${ARG_SHIPPED}
      COMMAND ${CMAKE_COMMAND} ${ARG_SIGN_OPTIONS} -DIN=${ARG_SHIPPED} -DOUT=${ARG_SIGNED}
              -P ${CMAKE_SOURCE_DIR}/cmake/SignProgram.cmake)
  else()
    # A signed copy of an earlier configuration would otherwise be listed.
    file(REMOVE ${ARG_SIGNED})
  endif()

  # The rule's output is a stamp outside the folder: make removes the output
  # of a rule that failed, and SHA256SUMS must stay, listing what the folder
  # still holds. Each configuration may sign otherwise, so it writes the
  # folder anew.
  set(stamp ${dist}.stamp)
  file(REMOVE ${stamp})
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${outputs}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${ARG_RECORD}
    ${commands}
    COMMAND ${write_sums} --out ${checksums} ${files}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ARG_PROGRAM} ${CMAKE_SOURCE_DIR}/cmake/SignProgram.cmake ${CMAKE_SOURCE_DIR}/scripts/buildrecord/writer.py
            ${ARG_SIGN_INPUTS}
    COMMENT "Writing ${dist}"
    VERBATIM)
  add_custom_target(quarendale_dist ALL DEPENDS ${stamp})
endfunction()
