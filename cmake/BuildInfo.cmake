# quarendale_build_record(OUT <file> PROGRAM <target> AFTER <target> FILES <file>...
#                         [SIGNER <program>] STORE_TOOLS <program>...
#                         RELEASE_INPUT <records|release> FINGERPRINT <file>)
#
# dist/BUILDINFO at OUT: the record of what made FILES (the programs shipped
# beside it: PROGRAM's linked file and its signed copy), enough for
# scripts/reproduce.sh to build them again elsewhere and compare. Written by
# cmake/WriteBuildInfo.cmake on every build, after the target AFTER has made
# the folder whole, so that it follows the commit and the state of the tree
# even when the program's bytes did not change. RELEASE_INPUT says what the
# store was made from, and FINGERPRINT is the store's listing of it.
#
# Where the record finds the files whose packages decide the bytes:
# - the tools this build runs on the program: the cross compilers, the
#   resource compiler, the linker, cmake, and SIGNER when it signs;
# - what PROGRAM is made of (cmake/BuildInputs.cmake): every header its
#   objects were compiled with and the libraries it links;
# - for each of the STORE_TOOLS, the release tools that make its store, the
#   same of that tool, in the build that made it (its bin/ folder's parent:
#   the cross build's own host/, or the one QUARENDALE_HOST_TOOLS_DIR names),
#   and the compilers of that build, from its cache.
function(quarendale_build_record)
  cmake_parse_arguments(ARG "" "OUT;PROGRAM;AFTER;SIGNER;RELEASE_INPUT;FINGERPRINT" "FILES;STORE_TOOLS" ${ARGN})
  quarendale_record_inputs(${ARG_PROGRAM})
  set(tools ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER} ${CMAKE_LINKER} ${CMAKE_COMMAND}
      ${ARG_SIGNER})
  set(inputs ${CMAKE_BINARY_DIR}/build-inputs/${ARG_PROGRAM}.txt)
  set(host_caches "")
  foreach(tool IN LISTS ARG_STORE_TOOLS)
    cmake_path(GET tool PARENT_PATH bin)
    cmake_path(GET bin PARENT_PATH tools_build)
    cmake_path(GET tool FILENAME name)
    list(APPEND inputs ${tools_build}/build-inputs/${name}.txt)
    list(APPEND host_caches ${tools_build}/CMakeCache.txt)
  endforeach()
  list(REMOVE_DUPLICATES host_caches)

  # The options of cmake/build-options.txt, in its order, as NAME=value.
  set(build_options "")
  foreach(name IN LISTS QUARENDALE_BUILD_OPTIONS)
    list(APPEND build_options "${name}=${${name}}")
  endforeach()

  add_custom_target(quarendale_buildinfo ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${ARG_OUT}
            -DVERSION=${PROJECT_VERSION} -DSOURCE_DATE_EPOCH=${QUARENDALE_SOURCE_DATE_EPOCH}
            "-DBUILD_OPTIONS=${build_options}"
            "-DTOOLS=${tools}" "-DINPUTS=${inputs}"
            "-DHOST_CACHES=${host_caches}"
            -DRELEASE_INPUT=${ARG_RELEASE_INPUT} -DFINGERPRINT=${ARG_FINGERPRINT}
            "-DFILES=${ARG_FILES}"
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
    COMMENT "Writing ${ARG_OUT}"
    VERBATIM)
  add_dependencies(quarendale_buildinfo ${ARG_AFTER})
endfunction()
