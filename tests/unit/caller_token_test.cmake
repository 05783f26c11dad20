# The caller-token setting: run as `cmake -DTOKEN=... -DEXPECT=accepted|refused -P`.
# A refused value must stop with a message that names it; an accepted one must come out as
# the same number in hexadecimal.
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
