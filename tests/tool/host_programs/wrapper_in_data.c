/* A wrapper that passes its parameter on as the token, called directly with one token and,
 * with another, through a structure of function pointers and a table of handlers in data. */
#include "host_program.h"

typedef void (*ShowFunction)(int set, DWORD token);

NOINLINE void Show(int set, DWORD token) { LoadStrings(GetModuleHandleA(NULL), set, buffer, token); }

struct Operations {
    ShowFunction show;
    int first;
};

struct Operations operations = {Show, 1};
struct Operations* volatile current = &operations;
ShowFunction handlers[] = {Show, Show};

int main(void) {
    Show(RunTime(), 0x1000u);
    current->show(RunTime() + 1, 0x2000u);
    handlers[RunTime() & 1](RunTime() + 2, 0x2000u);
    return buffer[0];
}
