# dist/BUILDINFO: the record of what made the files in dist/, enough for
# scripts/reproduce.sh to build them again elsewhere and compare. Written by
# cmake/WriteBuildInfo.cmake on every build, after dist/ is whole, so that
# it follows the commit and the state of the tree even when the program's
# bytes did not change.

# Where the record finds the files whose packages decide the bytes:
# - the tools this build runs on the program: the cross compilers, the
#   resource compiler, the linker, cmake, and osslsigncode when it signs;
# - what the program is made of (cmake/BuildInputs.cmake): every header its
#   objects were compiled with and the libraries it links;
# - for each release tool that makes its store, the same of that tool, in
#   the build that made it (its bin/ folder's parent: the cross build's own
#   host/, or the one QUARENDALE_HOST_TOOLS_DIR names), and the compilers of
#   that build, from its cache.
quarendale_record_inputs(quarendale-update)
set(quarendale_buildinfo_tools ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER} ${CMAKE_LINKER}
    ${CMAKE_COMMAND})
if(QUARENDALE_SIGNED_PROGRAM IN_LIST dist_files)
  list(APPEND quarendale_buildinfo_tools ${QUARENDALE_OSSLSIGNCODE})
endif()
set(quarendale_buildinfo_inputs ${CMAKE_BINARY_DIR}/build-inputs/quarendale-update.txt)
set(quarendale_host_caches "")
foreach(tool IN LISTS QUARENDALE_STORE_TOOLS)
  cmake_path(GET tool PARENT_PATH bin)
  cmake_path(GET bin PARENT_PATH tools_build)
  cmake_path(GET tool FILENAME name)
  list(APPEND quarendale_buildinfo_inputs ${tools_build}/build-inputs/${name}.txt)
  list(APPEND quarendale_host_caches ${tools_build}/CMakeCache.txt)
endforeach()
list(REMOVE_DUPLICATES quarendale_host_caches)

# The options of cmake/build-options.txt, in its order, as NAME=value.
set(quarendale_build_options "")
foreach(name IN LISTS QUARENDALE_BUILD_OPTIONS)
  list(APPEND quarendale_build_options "${name}=${${name}}")
endforeach()

add_custom_target(quarendale_buildinfo ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${QUARENDALE_DIST_DIR}/BUILDINFO
          -DVERSION=${PROJECT_VERSION} -DSOURCE_DATE_EPOCH=${QUARENDALE_SOURCE_DATE_EPOCH}
          "-DBUILD_OPTIONS=${quarendale_build_options}"
          "-DTOOLS=${quarendale_buildinfo_tools}" "-DINPUTS=${quarendale_buildinfo_inputs}"
          "-DHOST_CACHES=${quarendale_host_caches}"
          -DRELEASE_INPUT=${QUARENDALE_RELEASE_INPUT} -DFINGERPRINT=${QUARENDALE_STORE_INPUTS}
          "-DFILES=${QUARENDALE_SHIPPED_PROGRAM};${QUARENDALE_SIGNED_PROGRAM}"
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  COMMENT "Writing ${QUARENDALE_DIST_DIR}/BUILDINFO"
  VERBATIM)
add_dependencies(quarendale_buildinfo quarendale_dist)
