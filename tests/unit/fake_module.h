// A stand-in for the four platform resource functions on native builds: a module that holds
// resources by type and integer identifier, records every call with its arguments, and can
// be told to fail at any one of the four steps.
#pragma once

#include "library/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorlinde::testing {

enum class ResourceStep { FindResource, LoadResource, LockResource, SizeofResource, None };

struct FakeResource {
    std::uintptr_t type;
    std::uintptr_t identifier;
    std::vector<unsigned char> bytes;
};

// One call to a resource function: its name and its arguments as integers, in order.
struct PlatformCall {
    std::string function;
    std::vector<std::uintptr_t> arguments;
    bool operator==(const PlatformCall& other) const {
        return function == other.function && arguments == other.arguments;
    }
};

// The module handle that the fake answers for; any other handle holds no resources.
HMODULE FakeModuleHandle();

// Empties the module, the call log and the failure setting.
void ResetFakeModule();
void AddFakeResource(std::uintptr_t type, std::uintptr_t identifier, std::vector<unsigned char> bytes);
// The given step answers null (or zero for SizeofResource) from now on.
void FailFakeModuleAt(ResourceStep step);
const std::vector<PlatformCall>& RecordedPlatformCalls();

// The arguments that an accepted call over `resource` is expected to pass: the handles the
// fake hands out are derived from the resource's place in the module.
std::uintptr_t FoundHandleOf(std::size_t resourceIndex);
std::uintptr_t LoadedHandleOf(std::size_t resourceIndex);

}  // namespace quorlinde::testing
