# dist/BUILDINFO: the record of what made the files in dist/, enough for
# scripts/reproduce.sh to build them again elsewhere and compare. Written by
# cmake/WriteBuildInfo.cmake on every build, after dist/ is whole, so that
# it follows the commit and the state of the tree even when the program's
# bytes did not change.

# The files whose packages decide the bytes: the cross compilers, binutils
# and the import libraries of the system DLLs, cmake, osslsigncode when the
# build signs, and the host compilers (the host tools' own cache adds the
# compilers and libdivsufsort they were built with).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libkernel32.a
  OUTPUT_VARIABLE quarendale_import_library OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(quarendale_buildinfo_tools ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER} ${CMAKE_LINKER}
    ${quarendale_import_library} ${CMAKE_COMMAND} ${QUARENDALE_HOST_C_COMPILER} ${QUARENDALE_HOST_CXX_COMPILER})
# The host tools' cache: in the build tree of the tools built here, or
# beside the folder of those given.
set(quarendale_host_cache ${QUARENDALE_HOST_BIN_DIR}/../CMakeCache.txt)
if(QUARENDALE_SIGNED_PROGRAM IN_LIST dist_files)
  list(APPEND quarendale_buildinfo_tools ${QUARENDALE_OSSLSIGNCODE})
endif()
# The options of cmake/build-options.txt, in its order, as NAME=value.
set(quarendale_build_options "")
foreach(name IN LISTS QUARENDALE_BUILD_OPTIONS)
  list(APPEND quarendale_build_options "${name}=${${name}}")
endforeach()
if(QUARENDALE_PAYLOAD_DIR)
  set(quarendale_release_input records)
else()
  set(quarendale_release_input release)
endif()

add_custom_target(quarendale_buildinfo ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${QUARENDALE_DIST_DIR}/BUILDINFO
          -DVERSION=${PROJECT_VERSION} -DSOURCE_DATE_EPOCH=${QUARENDALE_SOURCE_DATE_EPOCH}
          "-DBUILD_OPTIONS=${quarendale_build_options}"
          "-DTOOLS=${quarendale_buildinfo_tools}" -DHOST_CACHE=${quarendale_host_cache}
          -DRELEASE_INPUT=${quarendale_release_input} -DFINGERPRINT=${QUARENDALE_STORE_INPUTS}
          "-DFILES=${QUARENDALE_SHIPPED_PROGRAM};${QUARENDALE_SIGNED_PROGRAM}"
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  COMMENT "Writing ${QUARENDALE_DIST_DIR}/BUILDINFO"
  VERBATIM)
add_dependencies(quarendale_buildinfo quarendale_dist)
