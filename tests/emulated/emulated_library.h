// The shipped 32-bit Quorlinde.dll, executed instruction by instruction in Unicorn, with
// KERNEL32 answered by a script and every memory write watched.
#pragma once

#include "tests/emulated/pe_image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlinde::emulated {

enum class FailingStep { None, FindResource, LoadResource, LockResource, SizeofResource };

// What the fake KERNEL32 holds for one call: a single resource, and optionally a step that
// answers null (or a size of zero) whatever it is asked.
struct ResourceScript {
    std::uint32_t module = 0x00400000;
    std::uint32_t identifier = 2000;
    std::uint32_t type = 10;
    std::vector<std::uint8_t> bytes;
    FailingStep failAt = FailingStep::None;
};

struct KernelCall {
    std::string function;
    std::vector<std::uint32_t> arguments;
    bool operator==(const KernelCall& other) const {
        return function == other.function && arguments == other.arguments;
    }
};

struct CallOutcome {
    std::vector<std::uint8_t> buffer;         // the whole buffer after the call
    std::vector<KernelCall> calls;            // KERNEL32 calls in order
    std::uint32_t returnValue = 0;            // EAX on return
    std::int64_t argumentBytesPopped = 0;     // by the callee's return
    bool calleeSavedRegistersKept = false;    // EBX, ESI, EDI, EBP
    std::vector<std::string> problems;        // stray writes, unknown imports, faults
    std::uint64_t instructions = 0;           // executed inside the image
};

// Fixed handles and addresses the fake KERNEL32 uses, so tests can state expected calls.
inline constexpr std::uint32_t FoundResourceHandle = 0x00A0B0C0;
inline constexpr std::uint32_t LoadedResourceHandle = 0x00D0E0F0;
inline constexpr std::uint32_t ResourceRegion = 0x00300000;
inline constexpr std::uint32_t ResourceRegionSize = 0x00100000;
inline constexpr std::uint32_t BufferAddress = 0x00800000;

// Where the resource's first byte sits: its last byte ends a mapped page, so a read one byte
// past it faults.
std::uint32_t ResourceAddressFor(std::size_t size);

class EmulatedLibrary {
public:
    // Maps the DLL at `path`, at its preferred base unless `base` is given.
    explicit EmulatedLibrary(const std::string& path, std::optional<std::uint32_t> base = std::nullopt);
    ~EmulatedLibrary();
    EmulatedLibrary(const EmulatedLibrary&) = delete;
    EmulatedLibrary& operator=(const EmulatedLibrary&) = delete;

    const MappedImage& Image() const { return image_; }

    // Calls `function` (an exported address) as LoadStrings with a stdcall frame. The buffer
    // starts as `initialBuffer`; writes are allowed to its first `writableLength` bytes and
    // to the stack, and reported as problems anywhere else.
    CallOutcome CallLoadStrings(std::uint32_t function, std::uint32_t module, std::int32_t setNumber,
                                std::uint32_t callerToken, const ResourceScript& script,
                                const std::vector<std::uint8_t>& initialBuffer,
                                std::uint32_t writableLength);

    // Calls the entry point as DllMain(instance, reason, nullptr).
    CallOutcome CallEntryPoint(std::uint32_t reason);

    struct CallState;

private:
    CallOutcome Run(std::uint32_t address, const std::vector<std::uint32_t>& arguments, CallState& state);

    // Closed however the object ends, a constructor that throws half-way included.
    struct EngineCloser {
        void operator()(uc_engine* engine) const { uc_close(engine); }
    };
    std::unique_ptr<uc_engine, EngineCloser> engine_;
    uc_engine* Engine() const { return engine_.get(); }
    MappedImage image_;
    std::vector<uc_hook> hooks_;
    CallState* current_ = nullptr;
};

}  // namespace quorlinde::emulated
