// The ways an ARM64 host passes its token in w3, for quorlinde host: a constant kept in a
// callee-saved register (w19) across a call; one in a volatile register (w9) across a call,
// which the call may change; an initialised global; and a constant passed to the function
// GetProcAddress(LoadLibraryA("quorlinde"), "LoadStrings") returned, called through a
// variable.
        .text
        .globl  main
main:
        stp     x19, x30, [sp, #-16]!
        mov     w19, #0xace0
        movk    w19, #0x2468, lsl #16
        bl      Other
        mov     w3, w19
        mov     x0, xzr
        mov     w1, #1
        mov     x2, xzr
        adrp    x8, __imp_LoadStrings
        ldr     x8, [x8, :lo12:__imp_LoadStrings]
        blr     x8
        mov     w9, #0xace0
        movk    w9, #0x2468, lsl #16
        bl      Other
        mov     w3, w9
        bl      LoadStrings
        adrp    x8, configuredToken
        ldr     w3, [x8, :lo12:configuredToken]
        bl      LoadStrings
        adrp    x0, module
        add     x0, x0, :lo12:module
        adrp    x8, __imp_LoadLibraryA
        ldr     x8, [x8, :lo12:__imp_LoadLibraryA]
        blr     x8
        adrp    x1, name
        add     x1, x1, :lo12:name
        adrp    x8, __imp_GetProcAddress
        ldr     x8, [x8, :lo12:__imp_GetProcAddress]
        blr     x8
        adrp    x9, loaded
        str     x0, [x9, :lo12:loaded]
        mov     w3, #0xace1
        movk    w3, #0x2468, lsl #16
        adrp    x9, loaded
        ldr     x8, [x9, :lo12:loaded]
        blr     x8
        ldp     x19, x30, [sp], #16
        ret
Other:
        ret

        .data
configuredToken:
        .word   0x2468ACE0
        .p2align 3
loaded:
        .xword  0

        .section .rdata,"dr"
name:
        .asciz  "LoadStrings"
module:
        .asciz  "quorlinde"
