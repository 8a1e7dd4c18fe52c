# `cmake --install BUILD --prefix P`: the release tools in P/bin and a man
# page for each in P/share/man/man1, made at build time by help2man from the
# tool's own --help and --version, so that the page says what the tool says.
include(GNUInstallDirs)

set(quarendale_installed_tools
  "pcktool|pack, unpack, check and inspect the update's payload records"
  "payload-store-builder|build the update program's payload store from a release folder"
  "sample-release-gen|write the built-in sample release")

find_program(QUARENDALE_HELP2MAN help2man)
if(NOT QUARENDALE_HELP2MAN)
  message(WARNING "help2man not found (scripts/install-deps.sh installs it): the tools are installed without man pages")
endif()

set(man_pages "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
foreach(entry IN LISTS quarendale_installed_tools)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 tool)
  list(GET entry 1 summary)
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(QUARENDALE_HELP2MAN)
    set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
    # help2man garbles a path that is not ASCII, so it is given paths
    # relative to the man page's folder.
    file(RELATIVE_PATH program ${CMAKE_BINARY_DIR}/man ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${tool})
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${QUARENDALE_HELP2MAN} --no-info --section=1 "--name=${summary}" --output=${tool}.1 ${program}
      DEPENDS ${tool}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/man
      COMMENT "Writing the man page ${tool}.1"
      VERBATIM)
    list(APPEND man_pages ${page})
  endif()
endforeach()
if(man_pages)
  add_custom_target(quarendale_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
