# The token kept in a callee-saved register (ebx) across a call, and a volatile one (ecx)
# that a call may change; quorlinde host follows the first and not the second.
        .text
        .globl  main
main:
        push    %rbx
        sub     $32, %rsp
        mov     $0x2468ACE0, %ebx
        mov     $0x2468ACE0, %ecx
        mov     %ecx, %r9d
        call    Other
        mov     %ebx, %r9d
        xor     %ecx, %ecx
        mov     $1, %edx
        xor     %r8d, %r8d
        call    *__imp_LoadStrings(%rip)
        mov     $0x2468ACE0, %ecx
        call    Other
        mov     %ecx, %r9d
        call    *__imp_LoadStrings(%rip)
        add     $32, %rsp
        pop     %rbx
        ret
Other:
        ret
