# What this build makes its release from, and where it puts what it makes:
# decided here once. The rest of the build reads the variables set below.
#
# The release input, in this order of preference:
#   QUARENDALE_PAYLOAD_DIR   a folder of ready records;
#   QUARENDALE_RELEASE_DIR   a folder of the release files under their plan names;
#   neither                  the built-in sample release, generated in the build.
#
# Sets:
#   QUARENDALE_RELEASE_INPUT         "records" or "release", as dist/BUILDINFO records it
#   QUARENDALE_RELEASE_SAMPLE        TRUE when the input is the built-in sample release
#   QUARENDALE_RELEASE_INPUT_FOLDER  the folder the store is made from
#   QUARENDALE_RELEASE_FOLDER        the release files that the build's program and
#                                    tests are held against; empty for ready records
#   QUARENDALE_SAMPLE_RELEASE_DIR    where the sample release is generated
#   QUARENDALE_STORE_DIR             the program's payload store
#   QUARENDALE_STORE_RECORDS_DIR     its records (the store builder writes them in records/)
#   QUARENDALE_HOST_TOOLS_BIN        the release tools the build runs (a cross build's
#                                    host tools, else this build's bin/)
#
# quarendale_wait_for_host_tools(<target>...) makes each target wait for the
# release tools a cross build makes for the build machine
# (cmake/HostTools.cmake); on any other build it does nothing.

set(QUARENDALE_RELEASE_DIR "" CACHE PATH
    "Folder of the 93 release files under their plan names; empty: the built-in sample release")
set(QUARENDALE_PAYLOAD_DIR "" CACHE PATH
    "Folder of 93 ready .PCK records; overrides QUARENDALE_RELEASE_DIR")

set(QUARENDALE_SAMPLE_RELEASE_DIR ${CMAKE_BINARY_DIR}/sample-release)
set(QUARENDALE_RELEASE_SAMPLE FALSE)
if(QUARENDALE_PAYLOAD_DIR)
  set(QUARENDALE_RELEASE_INPUT records)
  set(QUARENDALE_RELEASE_INPUT_FOLDER ${QUARENDALE_PAYLOAD_DIR})
  set(QUARENDALE_RELEASE_FOLDER "")
elseif(QUARENDALE_RELEASE_DIR)
  set(QUARENDALE_RELEASE_INPUT release)
  set(QUARENDALE_RELEASE_INPUT_FOLDER ${QUARENDALE_RELEASE_DIR})
  set(QUARENDALE_RELEASE_FOLDER ${QUARENDALE_RELEASE_DIR})
else()
  set(QUARENDALE_RELEASE_INPUT release)
  set(QUARENDALE_RELEASE_SAMPLE TRUE)
  set(QUARENDALE_RELEASE_INPUT_FOLDER ${QUARENDALE_SAMPLE_RELEASE_DIR})
  set(QUARENDALE_RELEASE_FOLDER ${QUARENDALE_SAMPLE_RELEASE_DIR})
endif()

set(QUARENDALE_STORE_DIR ${CMAKE_BINARY_DIR}/payload-store)
set(QUARENDALE_STORE_RECORDS_DIR ${QUARENDALE_STORE_DIR}/records)

if(CMAKE_CROSSCOMPILING)
  set(QUARENDALE_HOST_TOOLS_BIN "${QUARENDALE_HOST_BIN_DIR}")
else()
  set(QUARENDALE_HOST_TOOLS_BIN "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endif()

function(quarendale_wait_for_host_tools)
  if(TARGET quarendale_host_tools)
    foreach(target IN LISTS ARGN)
      add_dependencies(${target} quarendale_host_tools)
    endforeach()
  endif()
endfunction()
