# The caller token that opens a LoadStrings call is fixed when the library is built.
# It must be an even 32-bit value: the library ignores a token's lowest bit, so that the
# value and the odd value one above it are both accepted.
set(QUORLINDE_DEFAULT_CALLER_TOKEN "0x51A7C0DE")
set(QUORLINDE_CALLER_TOKEN_HELP "Caller token accepted by LoadStrings: an even 32-bit value, decimal or 0x-hexadecimal")
set(QUORLINDE_CALLER_TOKEN "${QUORLINDE_DEFAULT_CALLER_TOKEN}" CACHE STRING "${QUORLINDE_CALLER_TOKEN_HELP}")

# Stops the configure with `message`, leaving the build folder's token as the last configure
# that succeeded left it (the default in a new folder): CMake writes a -D value into the
# cache before this file runs, and keeps the cache of a failed configure.
function(quorlinde_refuse_token message)
  if(DEFINED CACHE{QUORLINDE_ACCEPTED_CALLER_TOKEN})
    set(QUORLINDE_CALLER_TOKEN "${QUORLINDE_ACCEPTED_CALLER_TOKEN}" CACHE STRING "${QUORLINDE_CALLER_TOKEN_HELP}" FORCE)
  else()
    unset(QUORLINDE_CALLER_TOKEN CACHE)
  endif()
  message(FATAL_ERROR "${message}")
endfunction()

if(NOT QUORLINDE_CALLER_TOKEN MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
  quorlinde_refuse_token(
    "QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}': give an even 32-bit value, "
    "in decimal or as 0x followed by hexadecimal digits.")
endif()
# C reads 010 as octal 8, CMake and the tool as decimal 10: a value the host's source and the
# DLL would read differently stops the configure, naming both readings.
if(QUORLINDE_CALLER_TOKEN MATCHES "^0[0-9]+$")
  string(REGEX REPLACE "^0+" "" quorlinde_token_decimal "${QUORLINDE_CALLER_TOKEN}")
  if(quorlinde_token_decimal STREQUAL "")
    set(quorlinde_token_decimal 0)
  endif()
  if(QUORLINDE_CALLER_TOKEN MATCHES "[89]")
    set(quorlinde_token_octal "an invalid octal number")
  else()
    set(quorlinde_token_octal 0)
    string(LENGTH "${QUORLINDE_CALLER_TOKEN}" quorlinde_token_length)
    math(EXPR quorlinde_token_last "${quorlinde_token_length} - 1")
    foreach(quorlinde_token_at RANGE 0 ${quorlinde_token_last})
      string(SUBSTRING "${QUORLINDE_CALLER_TOKEN}" ${quorlinde_token_at} 1 quorlinde_token_digit)
      math(EXPR quorlinde_token_octal "${quorlinde_token_octal} * 8 + ${quorlinde_token_digit}")
    endforeach()
    set(quorlinde_token_octal "octal ${quorlinde_token_octal}")
  endif()
  quorlinde_refuse_token(
    "QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}': it starts with 0, which CMake reads as decimal "
    "${quorlinde_token_decimal} and C as ${quorlinde_token_octal}. Write it without the leading 0, or as 0x "
    "followed by hexadecimal digits.")
endif()
string(REGEX REPLACE "^0[xX]0*|^0+" "" quorlinde_token_digits "${QUORLINDE_CALLER_TOKEN}")
string(LENGTH "${quorlinde_token_digits}" quorlinde_token_length)
if(QUORLINDE_CALLER_TOKEN MATCHES "^0[xX]")
  set(quorlinde_token_too_long 8)
else()
  set(quorlinde_token_too_long 10)
endif()
if(quorlinde_token_length GREATER quorlinde_token_too_long)
  quorlinde_refuse_token("QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}': it does not fit in 32 bits.")
endif()
math(EXPR quorlinde_token_value "${QUORLINDE_CALLER_TOKEN}")
if(quorlinde_token_value GREATER 4294967295)
  quorlinde_refuse_token("QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}': it does not fit in 32 bits.")
endif()
math(EXPR quorlinde_token_parity "${quorlinde_token_value} % 2")
if(NOT quorlinde_token_parity EQUAL 0)
  quorlinde_refuse_token(
    "QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}', an odd value: it must be even. "
    "The library ignores a token's lowest bit, so callers may pass the even value or the odd "
    "value one above it.")
endif()
math(EXPR QUORLINDE_CALLER_TOKEN_HEX "${quorlinde_token_value}" OUTPUT_FORMAT HEXADECIMAL)

# Sets `result` to the release archive's name for `version`: quorlinde-<version>-windows, with
# -token-<hex> after it when the DLLs accept another token than the default, so that no such
# archive passes for the default one.
function(quorlinde_archive_name version result)
  math(EXPR default_value "${QUORLINDE_DEFAULT_CALLER_TOKEN}")
  math(EXPR value "${QUORLINDE_CALLER_TOKEN_HEX}")
  set(name quorlinde-${version}-windows)
  if(NOT value EQUAL default_value)
    set(name ${name}-token-${QUORLINDE_CALLER_TOKEN_HEX})
  endif()
  set(${result} ${name} PARENT_SCOPE)
endfunction()
