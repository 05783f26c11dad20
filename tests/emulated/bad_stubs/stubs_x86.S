# Functions called as LoadStrings(module, setNumber, buffer, token), stdcall, by the
# emulated harness's own tests: one keeps every rule, each other breaks exactly one rule
# the harness promises to catch.
        .text

        .globl  _DllEntry@12
_DllEntry@12:
        movl    $1, %eax
        ret     $12

# Writes the first byte of the buffer, the one byte it is allowed, and returns properly.
        .globl  _KeepsEveryRule
_KeepsEveryRule:
        movl    12(%esp), %eax
        movb    $0x41, (%eax)
        ret     $16

# Each changes one callee-saved register.
        .irp    register, ebx, esi, edi, ebp
        .globl  _Changes_\register
_Changes_\register:
        movl    $1, %\register
        ret     $16
        .endr

# Removes 12 bytes of arguments instead of 16.
        .globl  _PopsTwelveBytes
_PopsTwelveBytes:
        ret     $12

# Removes none of the arguments, as a cdecl function would.
        .globl  _PopsNothing
_PopsNothing:
        ret

# Writes the byte after the one it is allowed.
        .globl  _WritesPastTheText
_WritesPastTheText:
        movl    12(%esp), %eax
        movb    $0x41, 1(%eax)
        ret     $16

# Writes the word just above its arguments: the caller's frame.
        .globl  _WritesTheCallersFrame
_WritesTheCallersFrame:
        movl    $0, 20(%esp)
        ret     $16

# Calls a KERNEL32 function other than the four resource functions.
        .globl  _CallsAFifthImport
_CallsAFifthImport:
        call    *__imp__GetTickCount@0
        ret     $16

# Binds the four resource functions too, so that the fifth really is a fifth.
        .data
        .long   __imp__FindResourceA@12, __imp__LoadResource@8, __imp__LockResource@4
        .long   __imp__SizeofResource@8
