# As saved_register_x64.s, for x86 and stdcall: pushes, the token last pushed first.
        .text
        .globl  _main
_main:
        push    %ebx
        mov     $0x2468ACE0, %ebx
        call    _Other
        push    %ebx
        push    $0
        push    $1
        push    $0
        call    *__imp__LoadStrings@16
        mov     $0x2468ACE0, %ecx
        call    _Other
        push    %ecx
        push    $0
        push    $2
        push    $0
        call    *__imp__LoadStrings@16
        pop     %ebx
        ret
_Other:
        ret
