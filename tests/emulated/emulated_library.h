// A shipped Quorlinde.dll (32-bit x86 or ARM64), executed instruction by instruction in
// Unicorn, with KERNEL32 answered by a script and every memory write watched. The PE mapper
// and the scripted KERNEL32 serve both processors; only the calling convention differs. The
// script answers the observing build's file functions too, from a file kept in memory.
#pragma once

#include "tests/emulated/pe_image.h"
#include "tests/emulated/scripted_file.h"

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
    std::vector<std::uint64_t> arguments;
    bool operator==(const KernelCall& other) const {
        return function == other.function && arguments == other.arguments;
    }
};

struct CallOutcome {
    std::vector<std::uint8_t> buffer;         // the whole buffer after the call
    std::vector<KernelCall> calls;            // KERNEL32 calls in order
    std::uint64_t returnValue = 0;            // EAX (x86) or X0 (ARM64) on return
    std::int64_t argumentBytesPopped = 0;     // by the callee's return: the stack pointer's move
    bool calleeSavedRegistersKept = false;    // EBX, ESI, EDI, EBP; or X18-X29 (and SP)
    std::vector<std::string> problems;        // stray writes, unknown imports, faults
    std::uint64_t instructions = 0;           // executed inside the image
};

// Fixed handles and addresses the fake KERNEL32 uses, so tests can state expected calls.
inline constexpr std::uint32_t FoundResourceHandle = 0x00A0B0C0;
inline constexpr std::uint32_t LoadedResourceHandle = 0x00D0E0F0;
inline constexpr std::uint32_t ResourceRegion = 0x00300000;
inline constexpr std::uint32_t ResourceRegionSize = 0x00100000;
inline constexpr std::uint32_t BufferAddress = 0x00800000;
inline constexpr std::uint32_t BufferRegionSize = 0x00400000;

// Where the resource's first byte sits: its last byte ends a mapped page, so a read one byte
// past it faults.
std::uint32_t ResourceAddressFor(std::size_t size);

class EmulatedLibrary {
public:
    // Maps the DLL at `path` for the processor it is built for, at its preferred base unless
    // `base` is given.
    explicit EmulatedLibrary(const std::string& path, std::optional<std::uint64_t> base = std::nullopt);
    ~EmulatedLibrary();
    EmulatedLibrary(const EmulatedLibrary&) = delete;
    EmulatedLibrary& operator=(const EmulatedLibrary&) = delete;

    const MappedImage& Image() const { return image_; }
    // The file the scripted KERNEL32 holds; tests set it up and read it back.
    ScriptedFile& File() { return file_; }
    Processor ImageProcessor() const { return processor_; }

    // Calls `function` (an exported address) as LoadStrings: with a stdcall frame on x86, in
    // x0-x3 with the return address in x30 on ARM64. The buffer (at most BufferRegionSize
    // bytes) starts as `initialBuffer`; writes are allowed to its first `writableLength` bytes,
    // to the callee's own stack and to an observing build's table (its section
    // QUORLINDE_OBSERVED_SECTION), and reported as problems anywhere else.
    CallOutcome CallLoadStrings(std::uint64_t function, std::uint32_t module, std::int32_t setNumber,
                                std::uint32_t callerToken, const ResourceScript& script,
                                const std::vector<std::uint8_t>& initialBuffer,
                                std::uint32_t writableLength);

    // Calls the entry point as DllMain(instance, reason, nullptr).
    CallOutcome CallEntryPoint(std::uint32_t reason);

    struct CallState;

private:
    CallOutcome Run(std::uint64_t address, const std::vector<std::uint64_t>& arguments, CallState& state);
    // A trap address was reached: answers the import and returns to its caller.
    void AddHooks();
    void AnswerTrap(std::uint64_t address);

    // Closed however the object ends, a constructor that throws half-way included.
    struct EngineCloser {
        void operator()(uc_engine* engine) const { uc_close(engine); }
    };
    std::unique_ptr<uc_engine, EngineCloser> engine_;
    uc_engine* Engine() const { return engine_.get(); }
    Processor processor_ = Processor::X86;
    MappedImage image_;
    std::vector<uc_hook> hooks_;
    CallState* current_ = nullptr;
    ScriptedFile file_;
    std::uint64_t tableBegin_ = 0;  // an observing build's table, which its code may write
    std::uint64_t tableEnd_ = 0;
};

}  // namespace quorlinde::emulated
