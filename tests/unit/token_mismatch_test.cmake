# A preset configured with another caller token than the native build stops with a message
# that names both, and leaves its folder's token as it was, so that the next configure (and a
# later make dist) works; the same token written another way configures.
# Run as `cmake -DSOURCE=... -DNATIVE_BUILD=... -DTOKEN=... -DWORK=... -P`.
get_filename_component(build_root "${NATIVE_BUILD}" DIRECTORY)
math(EXPR same "${TOKEN}")  # decimal: the native build's value, written another way
math(EXPR other "${TOKEN} + 2" OUTPUT_FORMAT HEXADECIMAL)
set(folder "${WORK}/build")
file(REMOVE_RECURSE "${WORK}")

# configure(<result variable> [-D...]): configures `folder`; sets the variable to the status
# and `message` to what CMake said.
function(configure result)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${folder} -DQUORLINDE_BUILD_ROOT=${build_root} ${ARGN}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
  set(${result} ${status} PARENT_SCOPE)
  set(message "${said}" PARENT_SCOPE)
endfunction()

configure(status -DQUORLINDE_CALLER_TOKEN=${same})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a build with the native build's token ${same} did not configure:\n${message}")
endif()
configure(status -DQUORLINDE_CALLER_TOKEN=${other})
if(status EQUAL 0 OR NOT message MATCHES "QUORLINDE_CALLER_TOKEN is ${other} here")
  message(FATAL_ERROR "a build with token ${other} against a native build with ${TOKEN} configured:\n${message}")
endif()
file(STRINGS "${folder}/CMakeCache.txt" kept REGEX "^QUORLINDE_CALLER_TOKEN:")
if(NOT kept STREQUAL "QUORLINDE_CALLER_TOKEN:STRING=${same}")
  message(FATAL_ERROR "the refused configure left '${kept}' in the cache, not the token ${same} it had")
endif()
configure(status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "after a refused configure, the folder does not configure again:\n${message}")
endif()
file(REMOVE_RECURSE "${WORK}")
