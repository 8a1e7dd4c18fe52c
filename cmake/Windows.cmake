# The Windows program: the core with the Win32 platform layer, the manifest
# and the payload store as resources, linked so that it needs no library but
# the system's own.
quarendale_program_library(quarendale_platform_win32 platform/win32/platform_win32.cpp)

# The start-up's library-search restriction, on its own so that a test
# program can have the program's entry without the rest of it.
quarendale_program_library(quarendale_dll_search main/win32/dll_search_win32.cpp)

# The shipped build: the program as a publisher ships it, small and the same
# bytes from the same sources wherever and whenever it is built. No C
# runtime: the program's own start-up calls WinMain, and the program needs
# only the few memory routines the compiler emits. No unwind tables (nothing
# throws), every function in a section of its own for the linker to drop,
# and no build folder in anything compiled. Not -fdata-sections: it would
# put the zero-filled unpack buffer into the file.
set(QUARENDALE_SHIPPED_COMPILE_FLAGS -Os -ffunction-sections -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=
    CACHE INTERNAL "Compile options of the program's code in the shipped build")
if(QUARENDALE_SHIPPED_BUILD)
  get_property(program_libraries GLOBAL PROPERTY QUARENDALE_PROGRAM_LIBRARIES)
  foreach(target ${program_libraries})
    target_compile_options(${target} PRIVATE ${QUARENDALE_SHIPPED_COMPILE_FLAGS})
  endforeach()
  target_compile_options(quarendale_decoder PRIVATE ${QUARENDALE_DECODER_OPTIMIZATION})

  add_library(quarendale_startup OBJECT main/win32/startup_win32.cpp main/win32/command_line.cpp
    main/win32/memory_routines.cpp)
  target_include_directories(quarendale_startup PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(quarendale_startup PRIVATE ${QUARENDALE_PROGRAM_FLAGS} ${QUARENDALE_SHIPPED_COMPILE_FLAGS})
  set_source_files_properties(main/win32/memory_routines.cpp PROPERTIES
    COMPILE_OPTIONS "${QUARENDALE_MEMORY_ROUTINE_FLAGS}")
endif()

# quarendale_link_windows_program(TARGET): links a Windows GUI program the
# way the updater is linked. Test programs that start as the updater does
# use it too.
function(quarendale_link_windows_program name)
  target_compile_options(${name} PRIVATE ${QUARENDALE_PROGRAM_FLAGS})
  if(QUARENDALE_SHIPPED_BUILD)
    target_compile_options(${name} PRIVATE ${QUARENDALE_SHIPPED_COMPILE_FLAGS})
    set(no_constructors ${CMAKE_SOURCE_DIR}/src/main/win32/no_constructors_win32.ld)
    # Only the system's libraries and libgcc's arithmetic and stack probes.
    # Symbols are left out by the linker itself: a later strip would write a
    # new time stamp. No auto-import and no pseudo-relocations: nothing would
    # apply them, and without them the constant tables stay read-only.
    target_link_libraries(${name} PRIVATE quarendale_startup kernel32 user32 advapi32 gcc)
    target_link_options(${name} PRIVATE
      -nostdlib -nostartfiles -s -mwindows -Wl,--subsystem,windows -Wl,--gc-sections
      -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc -Wl,--dynamicbase -Wl,--nxcompat ${no_constructors})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${no_constructors})
    # The PE header's time stamp: none, or SOURCE_DATE_EPOCH's when the
    # build is configured with it (the linker reads it as it links).
    if(NOT QUARENDALE_SOURCE_DATE_EPOCH STREQUAL "")
      target_link_options(${name} PRIVATE -Wl,--insert-timestamp)
      set_property(TARGET ${name} PROPERTY RULE_LAUNCH_LINK
        "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUARENDALE_SOURCE_DATE_EPOCH}")
    else()
      target_link_options(${name} PRIVATE -Wl,--no-insert-timestamp)
    endif()
  else()
    # No runtime library DLL beside the program; ASLR and DEP on. -mwindows
    # makes it a GUI program: no console window.
    target_link_options(${name} PRIVATE
      -static -static-libgcc -static-libstdc++ -mwindows -Wl,--dynamicbase -Wl,--nxcompat)
  endif()
endfunction()

# quarendale_add_windows_program(NAME STORE_RC script [STORE_TARGET target]):
# the program with the store that the resource script lists (type "BIN",
# language 1041) and the check values beside it (plan_checks.cpp). Test
# builds use it to make variants with another store, from any directory:
# source properties hold per directory, so they are set here, where the
# program is added.
function(quarendale_add_windows_program name)
  cmake_parse_arguments(ARG "" "STORE_RC;STORE_TARGET" "" ${ARGN})
  set(resource_script ${CMAKE_SOURCE_DIR}/res/quarendale-update.rc)
  set_source_files_properties(${resource_script} PROPERTIES
    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/res
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/res/quarendale-update.manifest)
  # The script names the records by path, which no dependency scanner sees:
  # the store's stamp stands for them.
  get_filename_component(store_dir ${ARG_STORE_RC} DIRECTORY)
  set(store_checks ${store_dir}/plan_checks.cpp)
  set_source_files_properties(${ARG_STORE_RC} ${store_checks} PROPERTIES
    GENERATED TRUE OBJECT_DEPENDS ${store_dir}/store.stamp)
  add_executable(${name} WIN32 ${CMAKE_SOURCE_DIR}/src/main/win32/entry_win32.cpp ${resource_script} ${ARG_STORE_RC}
    ${store_checks})
  target_link_libraries(${name} PRIVATE quarendale_core quarendale_platform_win32 quarendale_dll_search)
  quarendale_link_windows_program(${name})
  if(ARG_STORE_TARGET)
    add_dependencies(${name} ${ARG_STORE_TARGET})
    # Its records are made by tools built for the build machine.
    quarendale_wait_for_host_tools(${ARG_STORE_TARGET})
  endif()
endfunction()

if(QUARENDALE_STORE_RC)
  quarendale_add_windows_program(quarendale-update STORE_RC ${QUARENDALE_STORE_RC} STORE_TARGET quarendale_store_records)
  if(QUARENDALE_SHIPPED_BUILD)
    # The linked file ships, in dist/ with its checksum and the record of its build.
    quarendale_shipped_files(PROGRAM quarendale-update
      SHIPPED ${QUARENDALE_SHIPPED_PROGRAM} SIGNED ${QUARENDALE_SIGNED_PROGRAM}
      SIGN ${QUARENDALE_SIGNS} SIGN_OPTIONS ${QUARENDALE_SIGN_OPTIONS} SIGN_INPUTS ${QUARENDALE_SIGN_INPUTS}
      RECORD ${QUARENDALE_BUILD_RECORD})
    quarendale_build_record(OUT ${QUARENDALE_BUILD_RECORD} PROGRAM quarendale-update AFTER quarendale_dist
      FILES ${QUARENDALE_DIST_FILES} SIGNER ${QUARENDALE_SIGN_TOOL} STORE_TOOLS ${QUARENDALE_STORE_TOOLS}
      RELEASE_INPUT ${QUARENDALE_RELEASE_INPUT} FINGERPRINT ${QUARENDALE_STORE_INPUTS})
  endif()
endif()
