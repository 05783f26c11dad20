// A module with a single resource, for timing LoadStrings without a recording fake.
#pragma once

#include "library/platform.h"

namespace quorlinde::bench {

HMODULE LeanModule();
// Every lookup in LeanModule() finds these bytes; they must outlive the calls.
void SetLeanResource(const unsigned char* bytes, DWORD size);

}  // namespace quorlinde::bench
