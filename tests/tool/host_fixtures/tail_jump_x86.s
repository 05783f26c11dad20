# x86: a function whose last act is "jmp [slot]" (its caller's token, passed on), and a call
# through the linker's stub, which jumps through the same slot.
        .text
        .globl  _main
_main:
        push    $0x2468ACE0
        push    $0
        push    $1
        push    $0
        call    _Show
        push    $0x2468ACE1
        push    $0
        push    $2
        push    $0
        call    _LoadStrings@16
        ret
_Show:
        mov     4(%esp), %eax
        jmp     *__imp__LoadStrings@16
