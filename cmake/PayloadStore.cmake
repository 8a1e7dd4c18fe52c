# The payload store: the records the program carries, made by
# payload-store-builder from the release input that cmake/Release.cmake
# chose: a folder of ready records, a release folder or the built-in sample
# release.
#
# A cross build runs no tools of its own: it points the QUARENDALE_HOST_*
# variables at tools built for the host and uses only the resource script.
# The store's payloads and the release's file names are the plan's
# (src/update/plan_rows.cpp), which the builder carries.
#
# QUARENDALE_STORE_FAST (cmake/build-options.txt) is off by default, so that
# every preset links the same store (and a sanitized build runs the optimal
# packer over the whole release).

# Sets <var> to the command of a host tool and <var>_DEPENDS to what a custom
# command that runs it must depend on; neither when there is no such tool.
function(_quarendale_host_tool var cache_value target)
  if(cache_value)
    set(${var} ${cache_value} PARENT_SCOPE)
    set(${var}_DEPENDS ${cache_value} PARENT_SCOPE)
  elseif(TARGET ${target})
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    set(${var}_DEPENDS ${target} PARENT_SCOPE)
  endif()
endfunction()

_quarendale_host_tool(QUARENDALE_STORE_BUILDER_COMMAND "${QUARENDALE_HOST_STORE_BUILDER}" payload-store-builder)
_quarendale_host_tool(QUARENDALE_SAMPLE_GEN_COMMAND "${QUARENDALE_HOST_SAMPLE_GEN}" sample-release-gen)

# The sample release: the same bytes and times on every build.
set(QUARENDALE_SAMPLE_RELEASE_STAMP ${QUARENDALE_SAMPLE_RELEASE_DIR}.stamp)
if(QUARENDALE_SAMPLE_GEN_COMMAND)
  add_custom_command(
    OUTPUT ${QUARENDALE_SAMPLE_RELEASE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUARENDALE_SAMPLE_RELEASE_DIR}
    COMMAND ${QUARENDALE_SAMPLE_GEN_COMMAND} ${QUARENDALE_SAMPLE_RELEASE_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${QUARENDALE_SAMPLE_RELEASE_STAMP}
    DEPENDS ${QUARENDALE_SAMPLE_GEN_COMMAND_DEPENDS}
    COMMENT "Generating the sample release in ${QUARENDALE_SAMPLE_RELEASE_DIR}"
    VERBATIM)
  add_custom_target(quarendale_sample_release_files DEPENDS ${QUARENDALE_SAMPLE_RELEASE_STAMP})
  # A cross build makes its host tools in a project of their own.
  quarendale_wait_for_host_tools(quarendale_sample_release_files)
endif()

# quarendale_payload_store(<target> <outdir> [OMIT NAME...])
#
# Builds a store into <outdir> and defines:
#   <target>_records  a custom target that writes <outdir>/records/*.PCK and
#                     the generated sources (a cross build needs only this);
#   <target>          on a native build, a static library of the store
#                     (PayloadStoreEntries, PayloadStoreEntryCount) and its
#                     check values (BuiltPlanChecks);
#   ${<target>_RC}    the path of the resource script, <outdir>/payload_store.rc;
#   ${<target>_TOOLS} the release tools whose output the store is: the
#                     builder, and the sample release's generator when the
#                     sample release is its input.
# OMIT leaves payloads out on purpose, for a test build whose store lacks them.
function(quarendale_payload_store target outdir)
  cmake_parse_arguments(ARG "" "" "OMIT" ${ARGN})
  if(NOT QUARENDALE_STORE_BUILDER_COMMAND)
    message(WARNING "No payload-store-builder (set QUARENDALE_HOST_STORE_BUILDER): ${target} is not built")
    return()
  endif()

  set(tools ${QUARENDALE_STORE_BUILDER_COMMAND})
  set(source --release ${QUARENDALE_RELEASE_INPUT_FOLDER})
  if(QUARENDALE_RELEASE_INPUT STREQUAL "records")
    set(source --payloads ${QUARENDALE_RELEASE_INPUT_FOLDER})
  endif()
  if(QUARENDALE_RELEASE_SAMPLE)
    if(NOT TARGET quarendale_sample_release_files)
      message(WARNING "No sample release to build ${target} from (set QUARENDALE_HOST_SAMPLE_GEN, "
                      "or point the build at a release)")
      return()
    endif()
    list(APPEND tools ${QUARENDALE_SAMPLE_GEN_COMMAND})
  endif()

  set(builder_options "")
  if(QUARENDALE_STORE_FAST)
    list(APPEND builder_options --fast)
  endif()
  foreach(name IN LISTS ARG_OMIT)
    list(APPEND builder_options --omit ${name})
  endforeach()

  # A release keeps its files' dates, so a time older than the store's says
  # nothing: every build lists the input folder (names, types, sizes, times
  # and a hash of the bytes), and the store is rebuilt exactly when that
  # listing changes. The listing is rewritten only then, and the store's build
  # rewrites it from the very reads the store was made of, so that a file
  # that changed in between rebuilds the store next time.
  set(fingerprint ${outdir}.inputs)
  add_custom_target(${target}_inputs
    COMMAND ${QUARENDALE_STORE_BUILDER_COMMAND} ${source} --fingerprint ${fingerprint}
    BYPRODUCTS ${fingerprint}
    COMMENT "Listing the inputs of the payload store ${outdir}"
    VERBATIM)
  if(QUARENDALE_RELEASE_SAMPLE)
    add_dependencies(${target}_inputs quarendale_sample_release_files)
  endif()
  quarendale_wait_for_host_tools(${target}_inputs)
  if(QUARENDALE_STORE_BUILDER_COMMAND_DEPENDS AND TARGET ${QUARENDALE_STORE_BUILDER_COMMAND_DEPENDS})
    add_dependencies(${target}_inputs ${QUARENDALE_STORE_BUILDER_COMMAND_DEPENDS})
  endif()

  # The builder makes the store whole beside ${outdir} and swaps it in; the
  # stamp, touched after it, is the one file it lets an old store hold, and
  # stands for the records, whose names the plan gives at build time.
  set(stamp ${outdir}/store.stamp)
  set(sources ${outdir}/payload_store.S ${outdir}/payload_store_table.cpp ${outdir}/plan_checks.cpp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${sources} ${outdir}/payload_store.rc
    COMMAND ${QUARENDALE_STORE_BUILDER_COMMAND} ${source}
            --out ${outdir} --fingerprint ${fingerprint} ${builder_options}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${QUARENDALE_STORE_BUILDER_COMMAND_DEPENDS} ${fingerprint}
    COMMENT "Building the payload store ${outdir}"
    VERBATIM)
  add_custom_target(${target}_records DEPENDS ${stamp})
  add_dependencies(${target}_records ${target}_inputs)
  set(${target}_RC ${outdir}/payload_store.rc PARENT_SCOPE)
  set(${target}_INPUTS ${fingerprint} PARENT_SCOPE)
  set(${target}_TOOLS ${tools} PARENT_SCOPE)

  if(NOT CMAKE_CROSSCOMPILING)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    # The assembler embeds the records with .incbin, which no dependency
    # scanner sees: the stamp stands for them.
    set_source_files_properties(${outdir}/payload_store.S PROPERTIES OBJECT_DEPENDS ${stamp})
    add_dependencies(${target} ${target}_records)
  endif()
endfunction()

quarendale_payload_store(quarendale_store ${QUARENDALE_STORE_DIR})
set(QUARENDALE_STORE_RC ${quarendale_store_RC})
set(QUARENDALE_STORE_INPUTS ${quarendale_store_INPUTS})
set(QUARENDALE_STORE_TOOLS ${quarendale_store_TOOLS})
