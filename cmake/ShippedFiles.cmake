# What goes out beside the linked program in dist/: an Authenticode-signed
# copy when the build is given a certificate, and SHA256SUMS of what is
# there. The unsigned file stays, so that two builds can be compared.
#
# Signing reads the key and its password from files, never from a command
# line, and runs on the linked file after everything else.
set(QUARENDALE_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file holding the code-signing certificate and its key")
set(QUARENDALE_SIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate chain (PEM), with QUARENDALE_SIGN_KEY; in place of a PKCS#12 file")
set(QUARENDALE_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) of QUARENDALE_SIGN_CERT")
set(QUARENDALE_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File whose first line is the password of the PKCS#12 file or the key; empty: none")
set(QUARENDALE_SIGN_TIMESTAMP_URLS "" CACHE STRING
    "RFC 3161 time-stamp servers to try in turn (a ;-list); empty: no counter-signature")
set(QUARENDALE_SIGN_DESCRIPTION "quarendale 1.01 update" CACHE STRING "Description Windows shows for the signature")
set(QUARENDALE_SIGN_URL "" CACHE STRING "URL Windows shows for the signature")
set(QUARENDALE_SIGN_VERIFY_CA "" CACHE FILEPATH
    "CA certificates (PEM) the check of the signed file trusts; empty: the system's")

set(QUARENDALE_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(QUARENDALE_SHIPPED_PROGRAM ${QUARENDALE_DIST_DIR}/quarendale-update.exe)
set(QUARENDALE_SIGNED_PROGRAM ${QUARENDALE_DIST_DIR}/quarendale-update-signed.exe)

# The -D options of cmake/SignProgram.cmake for this build's settings.
set(QUARENDALE_SIGN_OPTIONS
  -DPKCS12=${QUARENDALE_SIGN_PKCS12}
  -DCERT=${QUARENDALE_SIGN_CERT}
  -DKEY=${QUARENDALE_SIGN_KEY}
  -DPASSWORD_FILE=${QUARENDALE_SIGN_PASSWORD_FILE}
  "-DTIMESTAMP_URLS=${QUARENDALE_SIGN_TIMESTAMP_URLS}"
  "-DDESCRIPTION=${QUARENDALE_SIGN_DESCRIPTION}"
  -DURL=${QUARENDALE_SIGN_URL}
  -DVERIFY_CA=${QUARENDALE_SIGN_VERIFY_CA}
  -DSOURCE_DATE_EPOCH=${QUARENDALE_SOURCE_DATE_EPOCH})

set(dist_outputs ${QUARENDALE_DIST_DIR}/SHA256SUMS)
set(dist_commands "")
set(dist_files ${QUARENDALE_SHIPPED_PROGRAM})
if(QUARENDALE_SIGN_PKCS12 OR QUARENDALE_SIGN_CERT OR QUARENDALE_SIGN_KEY)
  if(QUARENDALE_SIGN_PKCS12 AND (QUARENDALE_SIGN_CERT OR QUARENDALE_SIGN_KEY))
    message(FATAL_ERROR "Sign with QUARENDALE_SIGN_PKCS12 or with QUARENDALE_SIGN_CERT and QUARENDALE_SIGN_KEY, not both")
  endif()
  if(NOT QUARENDALE_SIGN_PKCS12 AND NOT (QUARENDALE_SIGN_CERT AND QUARENDALE_SIGN_KEY))
    message(FATAL_ERROR "QUARENDALE_SIGN_CERT and QUARENDALE_SIGN_KEY go together")
  endif()
  # Named now rather than by make's "No rule to make target" later.
  foreach(file IN ITEMS QUARENDALE_SIGN_PKCS12 QUARENDALE_SIGN_CERT QUARENDALE_SIGN_KEY
                        QUARENDALE_SIGN_PASSWORD_FILE QUARENDALE_SIGN_VERIFY_CA)
    if(${file} AND NOT EXISTS "${${file}}")
      message(FATAL_ERROR "${file}: ${${file}} does not exist")
    endif()
  endforeach()
  find_program(QUARENDALE_OSSLSIGNCODE osslsigncode REQUIRED)
  list(APPEND dist_outputs ${QUARENDALE_SIGNED_PROGRAM})
  list(APPEND dist_files ${QUARENDALE_SIGNED_PROGRAM})
  # SHA256SUMS lists the unsigned file alone until a signed copy passed, so
  # that it always holds what dist/ holds, whether the signing fails or not.
  list(APPEND dist_commands
    COMMAND ${CMAKE_COMMAND} -DFILES=${QUARENDALE_SHIPPED_PROGRAM} -DOUT=${QUARENDALE_DIST_DIR}/SHA256SUMS
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteChecksums.cmake
    COMMAND ${CMAKE_COMMAND} -DOSSLSIGNCODE=${QUARENDALE_OSSLSIGNCODE}
    ${QUARENDALE_SIGN_OPTIONS} -DIN=${QUARENDALE_SHIPPED_PROGRAM} -DOUT=${QUARENDALE_SIGNED_PROGRAM}
    -P ${CMAKE_SOURCE_DIR}/cmake/SignProgram.cmake)
else()
  # A signed copy of an earlier configuration would otherwise be listed.
  file(REMOVE ${QUARENDALE_SIGNED_PROGRAM})
endif()

# The rule's output is a stamp outside dist/: make removes the output of a
# rule that failed, and SHA256SUMS must stay, listing what dist/ still holds.
# Each configuration may sign otherwise, so it writes dist/ anew.
set(dist_stamp ${CMAKE_BINARY_DIR}/dist.stamp)
file(REMOVE ${dist_stamp})
add_custom_command(
  OUTPUT ${dist_stamp}
  BYPRODUCTS ${dist_outputs}
  # The record of an earlier build goes first: BUILDINFO is written anew once dist/ is whole.
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QUARENDALE_DIST_DIR}/BUILDINFO
  ${dist_commands}
  COMMAND ${CMAKE_COMMAND} "-DFILES=${dist_files}" -DOUT=${QUARENDALE_DIST_DIR}/SHA256SUMS
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteChecksums.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${dist_stamp}
  DEPENDS quarendale-update ${CMAKE_SOURCE_DIR}/cmake/SignProgram.cmake ${CMAKE_SOURCE_DIR}/cmake/WriteChecksums.cmake
          ${QUARENDALE_SIGN_PKCS12} ${QUARENDALE_SIGN_CERT} ${QUARENDALE_SIGN_KEY} ${QUARENDALE_SIGN_PASSWORD_FILE}
  COMMENT "Writing ${QUARENDALE_DIST_DIR}"
  VERBATIM)
add_custom_target(quarendale_dist ALL DEPENDS ${dist_stamp})

include(${CMAKE_SOURCE_DIR}/cmake/BuildInfo.cmake)
