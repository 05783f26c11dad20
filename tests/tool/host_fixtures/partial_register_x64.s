# Partial-register writes before calls of LoadStrings: a 16- or 8-bit write merges into the
# known value (0x1234ABCD, 0x2468AC55, and ah: 0x246812E0) or, on an unknown one, leaves
# the token unknown; then a tail call through the import slot (rex.W jmp [rip+slot]).
        .text
        .globl  main
main:
        sub     $40, %rsp
        mov     $0x12340000, %r9d
        mov     $0xABCD, %r9w
        call    *__imp_LoadStrings(%rip)
        mov     $0x2468ACE0, %r9d
        mov     $0x55, %r9b
        call    *__imp_LoadStrings(%rip)
        mov     $0x2468ACE0, %eax
        mov     $0x12, %ah
        mov     %eax, %r9d
        call    *__imp_LoadStrings(%rip)
        call    Other
        mov     $0xABCD, %r9w
        call    *__imp_LoadStrings(%rip)
        add     $40, %rsp
        mov     $0x2468ACE0, %r9d
        rex.W jmp *__imp_LoadStrings(%rip)
Other:
        ret
