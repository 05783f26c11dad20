/* An initialised global structure holding the token, overwritten whole by a structure copy. */
#include "host_program.h"

struct Settings {
    DWORD first, token, flags, last;
};

struct Settings settings = {1, 0x1000u, 3, 4};
struct Settings defaults = {5, 0x2000u, 7, 8};

NOINLINE void Apply(const struct Settings* from) { settings = *from; }

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, settings.token);
    Apply(&defaults);
    LoadStrings(self, 2, buffer, settings.token);
    return buffer[0];
}
