/*
 * Implements the four platform resource functions over one process-wide state: AddFakeResource
 * appends resources to a deque, FindResourceA hands out a resource's own address as its found
 * handle, LoadResource turns that into the address of the resource's byte vector, and LockResource
 * and SizeofResource map those handles back by a linear search. Every call is logged with its
 * arguments as integers before any check, so refused and failing calls still show in
 * RecordedPlatformCalls. ResetFakeModule replaces the whole state, and a step set with
 * FailFakeModuleAt keeps failing until the next reset or the next FailFakeModuleAt.
 */
#include "tests/unit/fake_module.h"

#include <deque>

namespace quorlinde::testing {
namespace {

// A deque keeps each resource at a stable address, which the handles point to.
struct FakeModuleState {
    std::deque<FakeResource> resources;
    std::vector<PlatformCall> calls;
    ResourceStep failingStep = ResourceStep::None;
};

// A function-local static is built on the first call, so the exported functions and the setup
// helpers share one state, however early they are first used.
FakeModuleState& State() {
    static FakeModuleState state;
    return state;
}

std::uintptr_t AsInteger(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Called first in each exported function, so a call is logged even when a failing step, a wrong
// module or an unknown handle makes it return null or zero.
void Record(const char* function, std::vector<std::uintptr_t> arguments) {
    State().calls.push_back(PlatformCall{function, std::move(arguments)});
}

// Found handles point at the resource, loaded handles at its byte vector: distinct values,
// so a mix-up between the two is caught.
FakeResource* ResourceOfFoundHandle(HRSRC found) {
    // Matches only the address of a resource still in the deque, so a loaded handle, or a handle
    // kept from before a reset, finds nothing and gives null.
    for (FakeResource& resource : State().resources) {
        if (AsInteger(&resource) == AsInteger(found)) {
            return &resource;
        }
    }
    return nullptr;
}

FakeResource* ResourceOfLoadedHandle(HGLOBAL loaded) {
    for (FakeResource& resource : State().resources) {
        if (AsInteger(&resource.bytes) == AsInteger(loaded)) {
            return &resource;
        }
    }
    return nullptr;
}

}  // namespace

HMODULE FakeModuleHandle() { return reinterpret_cast<HMODULE>(std::uintptr_t{0x10000000}); }

// Assigning a fresh state drops every resource, every logged call and the failure setting
// together.
void ResetFakeModule() { State() = FakeModuleState{}; }

void AddFakeResource(std::uintptr_t type, std::uintptr_t identifier, std::vector<unsigned char> bytes) {
    State().resources.push_back(FakeResource{type, identifier, std::move(bytes)});
}

void FailFakeModuleAt(ResourceStep step) { State().failingStep = step; }

const std::vector<PlatformCall>& RecordedPlatformCalls() { return State().calls; }

// at() throws std::out_of_range for an index past the last added resource; the index counts
// additions since the last reset.
std::uintptr_t FoundHandleOf(std::size_t resourceIndex) {
    return AsInteger(&State().resources.at(resourceIndex));
}

std::uintptr_t LoadedHandleOf(std::size_t resourceIndex) {
    return AsInteger(&State().resources.at(resourceIndex).bytes);
}

}  // namespace quorlinde::testing

using namespace quorlinde::testing;

extern "C" HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    Record("FindResourceA", {AsInteger(module), AsInteger(name), AsInteger(type)});
    // A wrong module is refused before the search, so resources of the fake module cannot be found
    // through any other handle.
    if (State().failingStep == ResourceStep::FindResource || module != FakeModuleHandle()) {
        return nullptr;
    }
    for (FakeResource& resource : State().resources) {
        // The name and type pointers are compared as integers with the identifier and type, so the
        // earliest added resource with both matching wins and a later duplicate is never found.
        if (resource.identifier == AsInteger(name) && resource.type == AsInteger(type)) {
            return reinterpret_cast<HRSRC>(&resource);
        }
    }
    return nullptr;
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC found) {
    Record("LoadResource", {AsInteger(module), AsInteger(found)});
    FakeResource* resource = ResourceOfFoundHandle(found);
    if (State().failingStep == ResourceStep::LoadResource || module != FakeModuleHandle() ||
        resource == nullptr) {
        return nullptr;
    }
    // The vector's address serves as the loaded handle; it differs from the found handle of the
    // same resource, which LockResource relies on.
    return &resource->bytes;
}

extern "C" void* WINAPI LockResource(HGLOBAL loaded) {
    Record("LockResource", {AsInteger(loaded)});
    // LockResource takes no module, so only the failure setting and the handle decide its answer.
    FakeResource* resource = ResourceOfLoadedHandle(loaded);
    if (State().failingStep == ResourceStep::LockResource || resource == nullptr) {
        return nullptr;
    }
    // Like the platform, an empty resource still has an address.
    static unsigned char emptyResource;
    return resource->bytes.empty() ? &emptyResource : resource->bytes.data();
}

extern "C" DWORD WINAPI SizeofResource(HMODULE module, HRSRC found) {
    Record("SizeofResource", {AsInteger(module), AsInteger(found)});
    FakeResource* resource = ResourceOfFoundHandle(found);
    if (State().failingStep == ResourceStep::SizeofResource || module != FakeModuleHandle() ||
        resource == nullptr) {
        return 0;
    }
    // The byte count is narrowed to DWORD.
    return static_cast<DWORD>(resource->bytes.size());
}
