# The caller token that opens a LoadStrings call is fixed when the library is built.
# It must be an even 32-bit value: the library ignores a token's lowest bit, so that the
# value and the odd value one above it are both accepted.
set(QUORLINDE_CALLER_TOKEN "0x51A7C0DE" CACHE STRING
    "Caller token accepted by LoadStrings: an even 32-bit value, decimal or 0x-hexadecimal")

if(NOT QUORLINDE_CALLER_TOKEN MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
  message(FATAL_ERROR
    "QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}': give an even 32-bit value, "
    "in decimal or as 0x followed by hexadecimal digits.")
endif()
string(REGEX REPLACE "^0[xX]0*|^0+" "" quorlinde_token_digits "${QUORLINDE_CALLER_TOKEN}")
string(LENGTH "${quorlinde_token_digits}" quorlinde_token_length)
if(QUORLINDE_CALLER_TOKEN MATCHES "^0[xX]")
  set(quorlinde_token_too_long 8)
else()
  set(quorlinde_token_too_long 10)
endif()
if(quorlinde_token_length GREATER quorlinde_token_too_long)
  message(FATAL_ERROR "QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}': it does not fit in 32 bits.")
endif()
math(EXPR quorlinde_token_value "${QUORLINDE_CALLER_TOKEN}")
if(quorlinde_token_value GREATER 4294967295)
  message(FATAL_ERROR "QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}': it does not fit in 32 bits.")
endif()
math(EXPR quorlinde_token_parity "${quorlinde_token_value} % 2")
if(NOT quorlinde_token_parity EQUAL 0)
  message(FATAL_ERROR
    "QUORLINDE_CALLER_TOKEN is '${QUORLINDE_CALLER_TOKEN}', an odd value: it must be even. "
    "The library ignores a token's lowest bit, so callers may pass the even value or the odd "
    "value one above it.")
endif()
math(EXPR QUORLINDE_CALLER_TOKEN_HEX "${quorlinde_token_value}" OUTPUT_FORMAT HEXADECIMAL)
