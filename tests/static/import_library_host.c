/* A C host linked the ordinary way, through quorlinde.h and the import library: it must
 * compile as C and bind to Quorlinde.dll!LoadStrings (on 32-bit, from the stdcall name
 * _LoadStrings@16 to the plain export). */
#include <quorlinde.h>

int main(void)
{
    char buffer[QUORLINDE_BUFFER_SIZE(4)] = {0};
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, 0);
    return buffer[0];
}
