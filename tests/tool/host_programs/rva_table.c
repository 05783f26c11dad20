/* A function called directly with one token and, through a table of addresses relative to the
 * image base (as `.rva` keeps them), with another. */
#include "host_program.h"

extern IMAGE_DOS_HEADER __ImageBase;
extern const DWORD showByOffset[1];

NOINLINE void Show(DWORD token) { LoadStrings(GetModuleHandleA(NULL), 1, buffer, token); }

__asm__(".section .rdata,\"dr\"\n"
        ".globl showByOffset\n"
        "showByOffset:\n"
        "    .rva Show\n"
        ".text\n");

typedef void (*ShowFunction)(DWORD);

int main(void) {
    Show(0x1000u);
    ((ShowFunction)((const char*)&__ImageBase + showByOffset[0]))(0x2000u);
    return buffer[0];
}
