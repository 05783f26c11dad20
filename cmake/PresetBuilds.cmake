# Where each preset builds, for the builds that read another preset's output (the tests run
# the win32 DLL in the emulator, the package installs every DLL), and one caller token for
# them all: a DLL built with another token than the rest would refuse every call in silence.
set(QUORLINDE_BUILD_ROOT ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "Where the presets build, each in <root>/<preset>; builds that read another preset's output look there")

# Sets `result` to the folder that `preset` builds into.
function(quorlinde_preset_build preset result)
  set(${result} ${QUORLINDE_BUILD_ROOT}/${preset} PARENT_SCOPE)
endfunction()

# Every preset takes its token from the native build, which the tests and the package read:
# another preset configured with another token stops here, naming both.
quorlinde_preset_build(native quorlinde_native_build)
get_filename_component(quorlinde_this_build "${CMAKE_BINARY_DIR}" ABSOLUTE)
get_filename_component(quorlinde_native_build "${quorlinde_native_build}" ABSOLUTE)
if(NOT quorlinde_this_build STREQUAL quorlinde_native_build AND EXISTS ${quorlinde_native_build}/CMakeCache.txt)
  file(STRINGS ${quorlinde_native_build}/CMakeCache.txt quorlinde_native_line REGEX "^QUORLINDE_CALLER_TOKEN:")
  string(REGEX REPLACE "^[^=]*=" "" quorlinde_native_token "${quorlinde_native_line}")
  if(quorlinde_native_token MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    math(EXPR quorlinde_native_value "${quorlinde_native_token}")
    if(NOT quorlinde_native_value EQUAL quorlinde_token_value)
      quorlinde_refuse_token(
        "QUORLINDE_CALLER_TOKEN is ${QUORLINDE_CALLER_TOKEN} here, but ${quorlinde_native_token} in "
        "${quorlinde_native_build}, whose token the tests and the package use; this folder keeps its token. "
        "Give every preset the same value: to build with ${QUORLINDE_CALLER_TOKEN}, configure the native "
        "build with it first (cmake --preset native -DQUORLINDE_CALLER_TOKEN=${QUORLINDE_CALLER_TOKEN}), "
        "or build all presets in folders of their own (-DQUORLINDE_BUILD_ROOT=<folder>); to keep "
        "${quorlinde_native_token}, run cmake --preset <preset> -DQUORLINDE_CALLER_TOKEN=${quorlinde_native_token}")
    endif()
  endif()
endif()
# The token this folder was last configured with, which a refused configure puts back.
set(QUORLINDE_ACCEPTED_CALLER_TOKEN "${QUORLINDE_CALLER_TOKEN}" CACHE INTERNAL "")
