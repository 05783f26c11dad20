// Functions called as LoadStrings(module, setNumber, buffer, token) in x0-x3 by the emulated
// harness's own tests: one keeps every rule, each other breaks exactly one rule the harness
// promises to catch.
        .text

// Exports `name`: the linker reads its directives from this section.
        .macro  function name
        .section .drectve, "yn"
        .ascii  " -export:\name"
        .text
        .globl  \name
        .p2align 2
\name:
        .endm

// Writes the first byte of the buffer, the one byte it is allowed, and returns properly.
        function KeepsEveryRule
        mov     w9, #0x41
        strb    w9, [x2]
        ret

// Each changes one register a callee must keep (x18 is the platform's).
        .irp    register, x18, x19, x20, x21, x22, x23, x24, x25, x26, x27, x28, x29
        function Changes_\register
        mov     \register, #1
        ret
        .endr

// Returns with the stack pointer 16 bytes lower than it found it.
        function MovesTheStackPointer
        sub     sp, sp, #16
        ret

// Writes the byte after the one it is allowed.
        function WritesPastTheText
        mov     w9, #0x41
        strb    w9, [x2, #1]
        ret

// Writes the word at the stack pointer it was given: the caller's frame.
        function WritesTheCallersFrame
        str     xzr, [sp]
        ret

// Calls a KERNEL32 function other than the four resource functions.
        function CallsAFifthImport
        adrp    x16, __imp_GetTickCount
        ldr     x16, [x16, :lo12:__imp_GetTickCount]
        br      x16

// Binds the four resource functions too, so that the fifth really is a fifth.
        .data
        .p2align 3
        .xword  __imp_FindResourceA, __imp_LoadResource, __imp_LockResource, __imp_SizeofResource
