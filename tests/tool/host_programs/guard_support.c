/* What a C runtime gives a program built with /guard:cf, for the clang-cl builds (no C runtime
 * library is linked here): the slots of the guard's check and, on x64, dispatch functions, in a
 * section the program cannot write, and the load configuration that names them. The loader
 * puts its own functions in the slots where it enforces the guard; until then, and under Wine,
 * the slots hold the runtime's stand-ins: a check that returns at once, and a dispatch that
 * jumps to its target in rax. */
#include <windows.h>

#if defined(_AMD64_)
__asm__(".text\n.globl GuardCheckStandIn\nGuardCheckStandIn:\n\tret\n"
        ".globl GuardDispatchStandIn\nGuardDispatchStandIn:\n\tjmp *%rax\n");
#elif defined(_X86_)
__asm__(".text\n.globl _GuardCheckStandIn\n_GuardCheckStandIn:\n\tret\n");
#else
__asm__(".text\n.globl GuardCheckStandIn\nGuardCheckStandIn:\n\tret\n");
#endif
void GuardCheckStandIn(void);
void GuardDispatchStandIn(void);

#pragma section(".00cfg", read)
__declspec(allocate(".00cfg")) const volatile PVOID __guard_check_icall_fptr = (PVOID)GuardCheckStandIn;
#if defined(_AMD64_)
__declspec(allocate(".00cfg")) const volatile PVOID __guard_dispatch_icall_fptr = (PVOID)GuardDispatchStandIn;
#endif

/* The linker's table of the functions an indirect call may reach. */
extern PVOID __guard_fids_table[];
extern ULONG __guard_fids_count;

/* The load configuration up to the guard's flags (mingw-w64's structure ends before the
 * guard's fields). */
typedef struct {
    IMAGE_LOAD_CONFIG_DIRECTORY common;
    ULONG_PTR GuardCFCheckFunctionPointer, GuardCFDispatchFunctionPointer, GuardCFFunctionTable, GuardCFFunctionCount;
    DWORD GuardFlags;
} GuardLoadConfig;

/* Instrumented, with the table of functions present. */
#define GUARD_FLAGS 0x500

const GuardLoadConfig _load_config_used = {
    {sizeof(GuardLoadConfig)},
    (ULONG_PTR)&__guard_check_icall_fptr,
#if defined(_AMD64_)
    (ULONG_PTR)&__guard_dispatch_icall_fptr,
#else
    0,
#endif
    (ULONG_PTR)__guard_fids_table,
    (ULONG_PTR)&__guard_fids_count,
    GUARD_FLAGS,
};
