# quarendale_build_record(OUT <file> PROGRAM <target> AFTER <target> FILES <file>...
#                         [SIGNER <program>] STORE_TOOLS <program>...
#                         RELEASE_INPUT <records|release> FINGERPRINT <file>)
#
# dist/BUILDINFO at OUT, the record of what made FILES, written on every build
# once the target AFTER has made the folder whole by scripts/buildrecord, which
# is given the build's facts: the tools this build runs on the program (the
# compilers, the resource compiler, the linker, cmake, SIGNER), what PROGRAM is
# made of (cmake/BuildInputs.cmake), the STORE_TOOLS that made its store from
# RELEASE_INPUT, FINGERPRINT (the store's listing of that input), the options
# of cmake/build-options.txt and SOURCE_DATE_EPOCH.
function(quarendale_build_record)
  cmake_parse_arguments(ARG "" "OUT;PROGRAM;AFTER;SIGNER;RELEASE_INPUT;FINGERPRINT" "FILES;STORE_TOOLS" ${ARGN})
  quarendale_record_inputs(${ARG_PROGRAM})
  quarendale_find_python()
  set(facts --inputs ${CMAKE_BINARY_DIR}/build-inputs/${ARG_PROGRAM}.txt)
  set(tools ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER} ${CMAKE_LINKER} ${CMAKE_COMMAND} ${ARG_SIGNER})
  list(TRANSFORM tools PREPEND --tool=)
  foreach(name IN LISTS QUARENDALE_BUILD_OPTIONS)
    list(APPEND facts "--option=${name}=${${name}}")
  endforeach()
  list(TRANSFORM ARG_STORE_TOOLS PREPEND --store-tool=)
  list(TRANSFORM ARG_FILES PREPEND --file=)
  add_custom_target(quarendale_buildinfo ALL
    COMMAND ${QUARENDALE_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/buildrecord write --out ${ARG_OUT}
            --source ${CMAKE_SOURCE_DIR} --version ${PROJECT_VERSION} --epoch=${QUARENDALE_SOURCE_DATE_EPOCH}
            --release-input ${ARG_RELEASE_INPUT} --fingerprint ${ARG_FINGERPRINT}
            ${facts} ${tools} ${ARG_STORE_TOOLS} ${ARG_FILES}
    COMMENT "Writing ${ARG_OUT}"
    VERBATIM)
  add_dependencies(quarendale_buildinfo ${ARG_AFTER})
endfunction()
