# The Windows program: the core with the Win32 platform layer, the manifest
# and the payload store as resources, linked so that it needs no library but
# the system's own.
add_library(quarendale_platform_win32 STATIC platform/platform_win32.cpp)
target_include_directories(quarendale_platform_win32 PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(quarendale_platform_win32 PRIVATE ${QUARENDALE_PROGRAM_FLAGS})

# The start-up's library-search restriction, on its own so that a test
# program can start the same way.
add_library(quarendale_dll_search STATIC platform/dll_search_win32.cpp)
target_include_directories(quarendale_dll_search PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(quarendale_dll_search PRIVATE ${QUARENDALE_PROGRAM_FLAGS})

# quarendale_add_windows_program(NAME STORE_RC script [STORE_TARGET target]):
# the program with the store that the resource script lists (type "BIN",
# language 1041). Test builds use it to make variants with another store,
# from any directory: source properties hold per directory, so they are set
# here, where the program is added.
function(quarendale_add_windows_program name)
  cmake_parse_arguments(ARG "" "STORE_RC;STORE_TARGET" "" ${ARGN})
  set(resource_script ${CMAKE_SOURCE_DIR}/res/quarendale-update.rc)
  set_source_files_properties(${resource_script} PROPERTIES
    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/res
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/res/quarendale-update.manifest)
  # The script names the records by path, which no dependency scanner sees:
  # the store's stamp stands for them.
  get_filename_component(store_dir ${ARG_STORE_RC} DIRECTORY)
  set_source_files_properties(${ARG_STORE_RC} PROPERTIES
    GENERATED TRUE OBJECT_DEPENDS ${store_dir}/store.stamp)
  add_executable(${name} WIN32 ${CMAKE_SOURCE_DIR}/src/platform/entry_win32.cpp ${resource_script} ${ARG_STORE_RC})
  target_link_libraries(${name} PRIVATE quarendale_core quarendale_platform_win32 quarendale_dll_search)
  target_compile_options(${name} PRIVATE ${QUARENDALE_PROGRAM_FLAGS})
  # No runtime library DLL beside the program; ASLR and DEP on. -mwindows
  # makes it a GUI program: no console window.
  target_link_options(${name} PRIVATE
    -static -static-libgcc -static-libstdc++ -mwindows -Wl,--dynamicbase -Wl,--nxcompat)
  if(ARG_STORE_TARGET)
    add_dependencies(${name} ${ARG_STORE_TARGET})
    # Its records are made by tools built for the build machine.
    if(TARGET quarendale_host_tools)
      add_dependencies(${ARG_STORE_TARGET} quarendale_host_tools)
    endif()
  endif()
endfunction()

if(TARGET quarendale_host_tools AND TARGET quarendale_sample_release_files)
  add_dependencies(quarendale_sample_release_files quarendale_host_tools)
endif()

if(QUARENDALE_STORE_RC)
  if(TARGET quarendale_store_records)
    quarendale_add_windows_program(quarendale-update
      STORE_RC ${QUARENDALE_STORE_RC} STORE_TARGET quarendale_store_records)
  else()
    quarendale_add_windows_program(quarendale-update STORE_RC ${QUARENDALE_STORE_RC})
  endif()
endif()
