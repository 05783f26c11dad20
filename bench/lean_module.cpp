// The four resource functions for the LoadStrings benchmark: one module holding one resource,
// answered at once. The unit tests' fake records every call, which would swamp the figure.
#include "bench/lean_module.h"

namespace quorlinde::bench {
namespace {
const unsigned char* resourceBytes = nullptr;
DWORD resourceSize = 0;
int anchor;  // its address serves as the one valid handle
}  // namespace

HMODULE LeanModule() { return reinterpret_cast<HMODULE>(&anchor); }

void SetLeanResource(const unsigned char* bytes, DWORD size) {
    resourceBytes = bytes;
    resourceSize = size;
}

}  // namespace quorlinde::bench

using namespace quorlinde::bench;

extern "C" HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR, LPCSTR) {
    return module == LeanModule() ? reinterpret_cast<HRSRC>(module) : nullptr;
}
extern "C" HGLOBAL WINAPI LoadResource(HMODULE, HRSRC found) { return found; }
extern "C" void* WINAPI LockResource(HGLOBAL) { return const_cast<unsigned char*>(resourceBytes); }
extern "C" DWORD WINAPI SizeofResource(HMODULE, HRSRC) { return resourceSize; }
