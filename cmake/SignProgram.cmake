# cmake -DOSSLSIGNCODE=... -DIN=program.exe -DOUT=signed.exe
#       (-DPKCS12=file | -DCERT=file -DKEY=file) [-DPASSWORD_FILE=file]
#       [-DTIMESTAMP_URLS=url;url | -DTSA_CERTS=file -DTSA_KEY=file] [-DDESCRIPTION=text] [-DURL=url]
#       [-DVERIFY_CA=file] [-DVERIFY_TSA_CA=file] [-DSOURCE_DATE_EPOCH=seconds] -P SignProgram.cmake
#
# Signs IN with Authenticode (SHA-256) into OUT and checks the result with
# `osslsigncode verify`. An earlier OUT is removed first, so that a failed
# signing leaves no signed copy of an older IN; OUT appears only once a copy
# passed. The password is the first line of its file, handed to osslsigncode
# through a pipe, never on a command line. With no time-stamp server the
# signing time is SOURCE_DATE_EPOCH when given, so that the same input signs
# to the same bytes. TSA_CERTS and TSA_KEY time-stamp with osslsigncode's own
# time-stamp authority (a chain and its key, for tests), at SOURCE_DATE_EPOCH
# when given.
#
# The check trusts VERIFY_CA (else the system's authorities) for the
# signature and VERIFY_TSA_CA (else VERIFY_CA, else the system's) for the
# time stamp. It goes by osslsigncode's exit status and its own verdict
# lines, never by other words in its output (a subject's name, the
# description): the signature's must be ok, and a time-stamped copy's time
# stamp too.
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
set(time_stamped FALSE)
if(TIMESTAMP_URLS)
  set(time_stamped TRUE)
  foreach(server IN LISTS TIMESTAMP_URLS)
    list(APPEND sign -ts ${server})
  endforeach()
elseif(NOT "${SOURCE_DATE_EPOCH}" STREQUAL "")
  list(APPEND sign -time ${SOURCE_DATE_EPOCH})
endif()
if(TSA_CERTS OR TSA_KEY)
  if(TIMESTAMP_URLS OR NOT (TSA_CERTS AND TSA_KEY))
    message(FATAL_ERROR "TSA_CERTS and TSA_KEY go together, and not with TIMESTAMP_URLS")
  endif()
  set(time_stamped TRUE)
  list(APPEND sign -TSA-certs ${TSA_CERTS} -TSA-key ${TSA_KEY})
  if(NOT "${SOURCE_DATE_EPOCH}" STREQUAL "")
    list(APPEND sign -TSA-time ${SOURCE_DATE_EPOCH})
  endif()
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
if(VERIFY_TSA_CA)
  list(APPEND verify -TSA-CAfile ${VERIFY_TSA_CA})
elseif(VERIFY_CA)
  list(APPEND verify -TSA-CAfile ${VERIFY_CA})
endif()
execute_process(COMMAND ${verify} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
# osslsigncode's verdicts, each a whole line of its own.
set(fault "")
if(NOT result EQUAL 0)
  set(fault "osslsigncode verify failed")
elseif(NOT "\n${output}\n" MATCHES "\nSignature verification: ok\n")
  set(fault "no line 'Signature verification: ok'")
elseif("\n${output}\n" MATCHES "\nSignature verification: failed\n")
  set(fault "Signature verification: failed")
elseif("\n${output}\n" MATCHES "\nTimestamp Server Signature verification: failed\n")
  set(fault "its time stamp: Timestamp Server Signature verification: failed")
elseif(time_stamped AND NOT "\n${output}\n" MATCHES "\nTimestamp Server Signature verification: ok\n")
  set(fault "its time stamp: no line 'Timestamp Server Signature verification: ok'")
endif()
if(fault)
  file(REMOVE ${partial})
  message(FATAL_ERROR "${OUT}: the signed copy does not verify (${fault}):\n${output}")
endif()
file(RENAME ${partial} ${OUT})
