# The caller-token setting: run as `cmake -DTOKEN=... -DEXPECT=accepted|refused -P`, or as
# `cmake -DEXPECT=default -P` to configure without the setting.
# A refused value must stop with a message that names it; an accepted one must come out as
# the same number in hexadecimal; no setting at all gives the documented default, 0x51A7C0DE,
# and the release archive's plain name, which any other token extends.
if(EXPECT STREQUAL "default")
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CallerToken.cmake)
  string(TOUPPER "${QUORLINDE_CALLER_TOKEN_HEX}" token)
  if(NOT token STREQUAL "0X51A7C0DE")
    message(FATAL_ERROR "without the setting the token is ${QUORLINDE_CALLER_TOKEN_HEX}, "
                        "not the documented default 0x51A7C0DE")
  endif()
  quorlinde_archive_name(1.2.3 name)
  if(NOT name STREQUAL "quorlinde-1.2.3-windows")
    message(FATAL_ERROR "the default token's archive is named ${name}")
  endif()
  set(QUORLINDE_CALLER_TOKEN_HEX 0x1000)
  quorlinde_archive_name(1.2.3 name)
  if(NOT name STREQUAL "quorlinde-1.2.3-windows-token-0x1000")
    message(FATAL_ERROR "the archive of token 0x1000 is named ${name}")
  endif()
  return()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -DQUORLINDE_CALLER_TOKEN=${TOKEN} -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/CallerToken.cmake
  RESULT_VARIABLE status ERROR_VARIABLE message)
if(EXPECT STREQUAL "refused")
  if(status EQUAL 0 OR NOT message MATCHES "QUORLINDE_CALLER_TOKEN is '${TOKEN}'")
    message(FATAL_ERROR "the token ${TOKEN} was not refused with a message naming it:\n${message}")
  endif()
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "the token ${TOKEN} was refused:\n${message}")
endif()
