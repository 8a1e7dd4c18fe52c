# What this build makes its release from, and where it puts what it makes:
# decided here once. The rest of the build reads the variables set below; the
# scripts read the same answers from ${CMAKE_BINARY_DIR}/build-outputs, one
# key=value a line, through scripts/build-output.sh.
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
# and, on a Windows build, the option QUARENDALE_SHIPPED_BUILD; when it is on,
# what goes out in dist/: QUARENDALE_DIST_DIR, QUARENDALE_SHIPPED_PROGRAM (the
# linked file), QUARENDALE_SIGNED_PROGRAM (the place of its signed copy),
# QUARENDALE_BUILD_RECORD (BUILDINFO), QUARENDALE_DIST_FILES (the programs dist/
# holds and SHA256SUMS lists), QUARENDALE_SIGNS (whether the build signs) and,
# when it does, QUARENDALE_SIGN_TOOL, QUARENDALE_SIGN_OPTIONS (the -D options of
# cmake/SignProgram.cmake) and QUARENDALE_SIGN_INPUTS (the files it reads).
#
# quarendale_wait_for_host_tools(<target>...) makes each target wait for the
# release tools a cross build makes for the build machine
# (cmake/HostTools.cmake); on any other build it does nothing.

set(QUARENDALE_RELEASE_DIR "" CACHE PATH "Folder of the 93 release files under their plan names; empty: the sample release")
set(QUARENDALE_PAYLOAD_DIR "" CACHE PATH "Folder of 93 ready .PCK records; overrides QUARENDALE_RELEASE_DIR")

set(QUARENDALE_SAMPLE_RELEASE_DIR ${CMAKE_BINARY_DIR}/sample-release)
set(QUARENDALE_RELEASE_INPUT release)
set(QUARENDALE_RELEASE_SAMPLE FALSE)
set(QUARENDALE_RELEASE_FOLDER ${QUARENDALE_RELEASE_DIR})
if(QUARENDALE_PAYLOAD_DIR)
  set(QUARENDALE_RELEASE_INPUT records)
  set(QUARENDALE_RELEASE_FOLDER "")
elseif(NOT QUARENDALE_RELEASE_DIR)
  set(QUARENDALE_RELEASE_SAMPLE TRUE)
  set(QUARENDALE_RELEASE_FOLDER ${QUARENDALE_SAMPLE_RELEASE_DIR})
endif()
set(QUARENDALE_RELEASE_INPUT_FOLDER "${QUARENDALE_PAYLOAD_DIR}${QUARENDALE_RELEASE_FOLDER}")  # one is empty

set(QUARENDALE_STORE_DIR ${CMAKE_BINARY_DIR}/payload-store)
set(QUARENDALE_STORE_RECORDS_DIR ${QUARENDALE_STORE_DIR}/records)

set(QUARENDALE_HOST_TOOLS_BIN "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
if(CMAKE_CROSSCOMPILING)
  set(QUARENDALE_HOST_TOOLS_BIN "${QUARENDALE_HOST_BIN_DIR}")
endif()

function(quarendale_wait_for_host_tools)
  if(TARGET quarendale_host_tools)
    foreach(target IN LISTS ARGN)
      add_dependencies(${target} quarendale_host_tools)
    endforeach()
  endif()
endfunction()

set(_quarendale_outputs "release_input=${QUARENDALE_RELEASE_INPUT}" "release_input_folder=${QUARENDALE_RELEASE_INPUT_FOLDER}"
  "release_folder=${QUARENDALE_RELEASE_FOLDER}" "store_records=${QUARENDALE_STORE_RECORDS_DIR}"
  "sample_release=${QUARENDALE_SAMPLE_RELEASE_DIR}" "host_tools=${QUARENDALE_HOST_TOOLS_BIN}")

if(WIN32)
  option(QUARENDALE_SHIPPED_BUILD "Link the Windows program as shipped: no C runtime, no symbols, reproducible" OFF)
endif()

# What goes out beside the linked program in dist/: an Authenticode-signed
# copy when the build is given a certificate, SHA256SUMS of what is there and
# BUILDINFO. The unsigned file stays, so that two builds can be compared.
# Signing reads the key and its password from files, never from a command line.
if(QUARENDALE_SHIPPED_BUILD)
  set(QUARENDALE_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file holding the code-signing certificate and its key")
  set(QUARENDALE_SIGN_CERT "" CACHE FILEPATH
      "Code-signing certificate chain (PEM), with QUARENDALE_SIGN_KEY; in place of a PKCS#12 file")
  set(QUARENDALE_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) of QUARENDALE_SIGN_CERT")
  set(QUARENDALE_SIGN_PASSWORD_FILE "" CACHE FILEPATH "First line: the password of the PKCS#12 file or the key; empty: none")
  set(QUARENDALE_SIGN_TIMESTAMP_URLS "" CACHE STRING "RFC 3161 time-stamp servers to try in turn (a ;-list); empty: none")
  set(QUARENDALE_SIGN_DESCRIPTION "quarendale 1.01 update" CACHE STRING "Description Windows shows for the signature")
  set(QUARENDALE_SIGN_URL "" CACHE STRING "URL Windows shows for the signature")
  set(QUARENDALE_SIGN_VERIFY_CA "" CACHE FILEPATH "CA certificates (PEM) the signed file's check trusts; empty: the system's")
  set(QUARENDALE_SIGN_VERIFY_TSA_CA "" CACHE FILEPATH
      "CA certificates (PEM) the check of the signed file's time stamp trusts; empty: QUARENDALE_SIGN_VERIFY_CA's")

  set(QUARENDALE_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
  set(QUARENDALE_SHIPPED_PROGRAM ${QUARENDALE_DIST_DIR}/quarendale-update.exe)
  set(QUARENDALE_SIGNED_PROGRAM ${QUARENDALE_DIST_DIR}/quarendale-update-signed.exe)
  set(QUARENDALE_BUILD_RECORD ${QUARENDALE_DIST_DIR}/BUILDINFO)

  set(QUARENDALE_SIGNS FALSE)
  set(_quarendale_signed "")
  set(QUARENDALE_SIGN_TOOL "")
  set(QUARENDALE_SIGN_OPTIONS "")
  set(QUARENDALE_SIGN_INPUTS "")
  if(QUARENDALE_SIGN_PKCS12 OR QUARENDALE_SIGN_CERT OR QUARENDALE_SIGN_KEY)
    if(QUARENDALE_SIGN_PKCS12 AND (QUARENDALE_SIGN_CERT OR QUARENDALE_SIGN_KEY))
      message(FATAL_ERROR "Sign with QUARENDALE_SIGN_PKCS12 or with QUARENDALE_SIGN_CERT and QUARENDALE_SIGN_KEY, not both")
    elseif(NOT QUARENDALE_SIGN_PKCS12 AND NOT (QUARENDALE_SIGN_CERT AND QUARENDALE_SIGN_KEY))
      message(FATAL_ERROR "QUARENDALE_SIGN_CERT and QUARENDALE_SIGN_KEY go together")
    endif()
    # Named now rather than by make's "No rule to make target" later.
    foreach(file IN ITEMS QUARENDALE_SIGN_PKCS12 QUARENDALE_SIGN_CERT QUARENDALE_SIGN_KEY
                          QUARENDALE_SIGN_PASSWORD_FILE QUARENDALE_SIGN_VERIFY_CA QUARENDALE_SIGN_VERIFY_TSA_CA)
      if(${file} AND NOT EXISTS "${${file}}")
        message(FATAL_ERROR "${file}: ${${file}} does not exist")
      endif()
    endforeach()
    find_program(QUARENDALE_OSSLSIGNCODE osslsigncode REQUIRED)
    set(QUARENDALE_SIGNS TRUE)
    set(QUARENDALE_SIGN_TOOL ${QUARENDALE_OSSLSIGNCODE})
    set(_quarendale_signed ${QUARENDALE_SIGNED_PROGRAM})
    set(QUARENDALE_SIGN_OPTIONS -DOSSLSIGNCODE=${QUARENDALE_OSSLSIGNCODE} -DPKCS12=${QUARENDALE_SIGN_PKCS12}
      -DCERT=${QUARENDALE_SIGN_CERT} -DKEY=${QUARENDALE_SIGN_KEY} -DPASSWORD_FILE=${QUARENDALE_SIGN_PASSWORD_FILE}
      "-DTIMESTAMP_URLS=${QUARENDALE_SIGN_TIMESTAMP_URLS}" "-DDESCRIPTION=${QUARENDALE_SIGN_DESCRIPTION}"
      -DURL=${QUARENDALE_SIGN_URL} -DVERIFY_CA=${QUARENDALE_SIGN_VERIFY_CA}
      -DVERIFY_TSA_CA=${QUARENDALE_SIGN_VERIFY_TSA_CA} -DSOURCE_DATE_EPOCH=${QUARENDALE_SOURCE_DATE_EPOCH})
    set(QUARENDALE_SIGN_INPUTS ${QUARENDALE_SIGN_PKCS12} ${QUARENDALE_SIGN_CERT} ${QUARENDALE_SIGN_KEY}
        ${QUARENDALE_SIGN_PASSWORD_FILE})
  endif()

  set(QUARENDALE_DIST_FILES ${QUARENDALE_SHIPPED_PROGRAM} ${_quarendale_signed})
  list(APPEND _quarendale_outputs "dist=${QUARENDALE_DIST_DIR}" "shipped_program=${QUARENDALE_SHIPPED_PROGRAM}"
    "signed_program=${_quarendale_signed}")
endif()

list(JOIN _quarendale_outputs "\n" _quarendale_outputs)
file(WRITE ${CMAKE_BINARY_DIR}/build-outputs
  "# Where this build keeps its outputs (cmake/Release.cmake); read with scripts/build-output.sh.\n"
  "${_quarendale_outputs}\n")
