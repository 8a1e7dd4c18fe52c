# A cross build runs the release tools on the build machine, so it makes them
# first with the host's compilers: this same source tree, tools only, built
# in host/ of the cross build. The store's rules find them through the
# QUARENDALE_HOST_* variables.
#
# QUARENDALE_HOST_TOOLS_DIR names a bin/ folder of tools another build made
# already (a second build of the same sources reuses the first one's).
include(ExternalProject)

set(QUARENDALE_HOST_TOOLS_DIR "" CACHE PATH "Folder of release tools built already for the build machine; empty: build them")
set(QUARENDALE_HOST_BINARY_DIR ${CMAKE_BINARY_DIR}/host)
set(QUARENDALE_HOST_BIN_DIR ${QUARENDALE_HOST_BINARY_DIR}/bin)
if(QUARENDALE_HOST_TOOLS_DIR)
  set(QUARENDALE_HOST_BIN_DIR ${QUARENDALE_HOST_TOOLS_DIR})
endif()
# Each tool not named on the command line: the one built for the build machine.
set(_quarendale_host_variables SAMPLE_GEN STORE_BUILDER PCKTOOL)
set(_quarendale_host_tools sample-release-gen payload-store-builder pcktool)
foreach(variable tool IN ZIP_LISTS _quarendale_host_variables _quarendale_host_tools)
  if(NOT QUARENDALE_HOST_${variable})
    set(QUARENDALE_HOST_${variable} ${QUARENDALE_HOST_BIN_DIR}/${tool})
  endif()
endforeach()
set(QUARENDALE_HOST_C_COMPILER gcc CACHE STRING "C compiler of the build machine")
set(QUARENDALE_HOST_CXX_COMPILER g++ CACHE STRING "C++ compiler of the build machine")

if(QUARENDALE_HOST_TOOLS_DIR)
  return()
endif()
ExternalProject_Add(quarendale_host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${QUARENDALE_HOST_BINARY_DIR}
  PREFIX ${QUARENDALE_HOST_BINARY_DIR}/external
  CMAKE_ARGS
    -DQUARENDALE_TOOLS_ONLY=ON -DQUARENDALE_SHIPPED_BUILD=${QUARENDALE_SHIPPED_BUILD} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${QUARENDALE_HOST_C_COMPILER} -DCMAKE_CXX_COMPILER=${QUARENDALE_HOST_CXX_COMPILER}
  # The tools' own build decides what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${QUARENDALE_HOST_SAMPLE_GEN} ${QUARENDALE_HOST_STORE_BUILDER} ${QUARENDALE_HOST_PCKTOOL})
