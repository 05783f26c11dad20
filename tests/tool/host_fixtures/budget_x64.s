# main passes 0x1000 to a wrapper that calls LoadStrings with its argument; then far passes
# 0x2000 to the same wrapper, after more instructions than the analysis follows in one
# function. The report must say that it stopped, and vouch for no token.
        .text
        .globl  main
main:
        sub     $40, %rsp
        mov     $0x1000, %ecx
        call    wrapper
        call    far
        add     $40, %rsp
        ret
wrapper:
        sub     $40, %rsp
        mov     %ecx, %r9d
        xor     %ecx, %ecx
        mov     $1, %edx
        xor     %r8d, %r8d
        call    *__imp_LoadStrings(%rip)
        add     $40, %rsp
        ret
far:
        .fill   0x50000, 1, 0x90
        sub     $40, %rsp
        mov     $0x2000, %ecx
        call    wrapper
        add     $40, %rsp
        ret
