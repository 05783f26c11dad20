# A preset configured with another caller token than the native build stops with a message
# that names both; the same token (written another way) configures.
# Run as `cmake -DSOURCE=... -DNATIVE_BUILD=... -DTOKEN=... -DWORK=... -P`.
get_filename_component(build_root "${NATIVE_BUILD}" DIRECTORY)
foreach(case IN ITEMS other same)
  if(case STREQUAL "other")
    math(EXPR token "${TOKEN} + 2" OUTPUT_FORMAT HEXADECIMAL)
  else()
    math(EXPR token "${TOKEN}")  # decimal: the same value, written another way
  endif()
  file(REMOVE_RECURSE "${WORK}/${case}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${case} -DQUORLINDE_CALLER_TOKEN=${token}
            -DQUORLINDE_BUILD_ROOT=${build_root}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE message)
  file(REMOVE_RECURSE "${WORK}/${case}")
  if(case STREQUAL "other" AND (status EQUAL 0 OR NOT message MATCHES "QUORLINDE_CALLER_TOKEN is ${token} here"))
    message(FATAL_ERROR "a build with token ${token} against a native build with ${TOKEN} configured:\n${message}")
  endif()
  if(case STREQUAL "same" AND NOT status EQUAL 0)
    message(FATAL_ERROR "a build with the native build's token ${token} did not configure:\n${message}")
  endif()
endforeach()
