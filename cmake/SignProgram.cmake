# cmake -DOSSLSIGNCODE=... -DIN=program.exe -DOUT=signed.exe
#       (-DPKCS12=file | -DCERT=file -DKEY=file) [-DPASSWORD_FILE=file]
#       [-DTIMESTAMP_URLS=url;url] [-DDESCRIPTION=text] [-DURL=url]
#       [-DVERIFY_CA=file] [-DSOURCE_DATE_EPOCH=seconds] -P SignProgram.cmake
#
# Signs IN with Authenticode (SHA-256) into OUT and checks the result with
# `osslsigncode verify`. An earlier OUT is removed first, so that a failed
# signing leaves no signed copy of an older IN; OUT appears only once a copy
# passed. The password is the first line of its file, handed to osslsigncode
# through a pipe, never on a command line. With no time-stamp server the
# signing time is SOURCE_DATE_EPOCH when given, so that the same input signs
# to the same bytes.
if(NOT OSSLSIGNCODE)
  set(OSSLSIGNCODE osslsigncode)
endif()
set(sign ${OSSLSIGNCODE} sign -h sha256)
if(PKCS12)
  list(APPEND sign -pkcs12 ${PKCS12})
else()
  list(APPEND sign -certs ${CERT} -key ${KEY})
endif()
set(password_line "")
if(PASSWORD_FILE)
  # osslsigncode would take every line of the file as the password.
  set(password_line COMMAND head -n 1 ${PASSWORD_FILE})
  list(APPEND sign -readpass /dev/stdin)
endif()
if(DESCRIPTION)
  list(APPEND sign -n ${DESCRIPTION})
endif()
if(URL)
  list(APPEND sign -i ${URL})
endif()
if(TIMESTAMP_URLS)
  foreach(server IN LISTS TIMESTAMP_URLS)
    list(APPEND sign -ts ${server})
  endforeach()
elseif(NOT "${SOURCE_DATE_EPOCH}" STREQUAL "")
  list(APPEND sign -time ${SOURCE_DATE_EPOCH})
endif()

set(partial ${OUT}.partial)
file(REMOVE ${OUT} ${partial})
execute_process(${password_line} COMMAND ${sign} -in ${IN} -out ${partial}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${partial})
  message(FATAL_ERROR "${IN}: signing failed:\n${output}")
endif()

set(verify ${OSSLSIGNCODE} verify -in ${partial})
if(VERIFY_CA)
  list(APPEND verify -CAfile ${VERIFY_CA})
endif()
execute_process(COMMAND ${verify} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${partial})
  message(FATAL_ERROR "${OUT}: the signed copy does not verify:\n${output}")
endif()
file(RENAME ${partial} ${OUT})
