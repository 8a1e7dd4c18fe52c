# cmake -DOSSLSIGNCODE=... -DIN=program.exe -DOUT=signed.exe
#       (-DPKCS12=file | -DCERT=file -DKEY=file) [-DPASSWORD_FILE=file]
#       [-DTIMESTAMP_URLS=url;url] [-DDESCRIPTION=text] [-DURL=url]
#       [-DVERIFY_CA=file] [-DSOURCE_DATE_EPOCH=seconds] -P SignProgram.cmake
#
# Signs IN with Authenticode (SHA-256) into OUT and checks the result with
# `osslsigncode verify`; OUT is replaced only by a copy that passed. The
# password is read from its file by osslsigncode itself. With no time-stamp
# server the signing time is SOURCE_DATE_EPOCH when given, so that the same
# input signs to the same bytes.
if(NOT OSSLSIGNCODE)
  set(OSSLSIGNCODE osslsigncode)
endif()
set(sign ${OSSLSIGNCODE} sign -h sha256)
if(PKCS12)
  list(APPEND sign -pkcs12 ${PKCS12})
else()
  list(APPEND sign -certs ${CERT} -key ${KEY})
endif()
if(PASSWORD_FILE)
  list(APPEND sign -readpass ${PASSWORD_FILE})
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
file(REMOVE ${partial})
execute_process(COMMAND ${sign} -in ${IN} -out ${partial}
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
