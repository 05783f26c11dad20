#include "tests/emulated/emulated_library.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace quorlinde::emulated {

namespace {

constexpr std::uint32_t PageSize = 0x1000;
constexpr std::uint32_t StackBase = 0x00100000;
constexpr std::uint32_t StackSize = 0x00010000;
// The caller's own frame lies above this address; the callee may write only below it.
constexpr std::uint32_t CallerStackPointer = StackBase + StackSize - 0x100;
constexpr std::uint32_t TrapBase = 0x00200000;
constexpr std::uint32_t ReturnSentinel = TrapBase + PageSize;
constexpr std::uint64_t InstructionLimit = 200'000'000;

// Distinct values in the registers that a stdcall callee must preserve.
constexpr std::uint32_t CalleeSavedValues[] = {0x0B0B0B0B, 0x05050505, 0x0D0D0D0D, 0x0E0E0E0E};
constexpr uc_x86_reg CalleeSavedRegisters[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};

std::uint32_t RoundUpToPage(std::uint64_t value) {
    return static_cast<std::uint32_t>((value + PageSize - 1) & ~std::uint64_t{PageSize - 1});
}

std::string Hex(std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

void Check(uc_err error, const char* what) {
    if (error != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(error));
}

std::uint32_t ReadRegister(uc_engine* engine, uc_x86_reg reg) {
    std::uint32_t value = 0;
    uc_reg_read(engine, reg, &value);
    return value;
}

void WriteRegister(uc_engine* engine, uc_x86_reg reg, std::uint32_t value) { uc_reg_write(engine, reg, &value); }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

struct EmulatedLibrary::CallState {
    const ResourceScript* script = nullptr;
    std::uint32_t writableBegin = 0;
    std::uint32_t writableEnd = 0;
    CallOutcome outcome;
};

std::uint32_t ResourceAddressFor(std::size_t size) {
    return ResourceRegion + ResourceRegionSize - static_cast<std::uint32_t>(size);
}

namespace {

// Answers one of the four resource functions from the script; the arguments are as pushed.
std::uint32_t AnswerKernelCall(const std::string& function, const std::vector<std::uint32_t>& arguments,
                               const ResourceScript& script) {
    const std::uint32_t resourceAddress = ResourceAddressFor(script.bytes.size());
    if (function == "FindResourceA") {
        const bool found = arguments[0] == script.module && arguments[1] == script.identifier &&
                           arguments[2] == script.type;
        return script.failAt != FailingStep::FindResource && found ? FoundResourceHandle : 0;
    }
    if (function == "LoadResource") {
        const bool known = arguments[0] == script.module && arguments[1] == FoundResourceHandle;
        return script.failAt != FailingStep::LoadResource && known ? LoadedResourceHandle : 0;
    }
    if (function == "LockResource") {
        const bool known = arguments[0] == LoadedResourceHandle;
        return script.failAt != FailingStep::LockResource && known ? resourceAddress : 0;
    }
    const bool known = arguments[0] == script.module && arguments[1] == FoundResourceHandle;
    return script.failAt != FailingStep::SizeofResource && known
               ? static_cast<std::uint32_t>(script.bytes.size())
               : 0;
}

std::size_t ArgumentCountOf(const std::string& function) {
    if (function == "FindResourceA") return 3;
    if (function == "LockResource") return 1;
    if (function == "LoadResource" || function == "SizeofResource") return 2;
    return 0;
}

}  // namespace

EmulatedLibrary::EmulatedLibrary(const std::string& path, std::optional<std::uint32_t> base) {
    uc_engine* opened = nullptr;
    Check(uc_open(UC_ARCH_X86, UC_MODE_32, &opened), "uc_open");
    engine_.reset(opened);
    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    Check(uc_mem_map(Engine(), StackBase, StackSize, UC_PROT_READ | UC_PROT_WRITE), "map stack");
    Check(uc_mem_map(Engine(), TrapBase, 2 * PageSize, UC_PROT_READ | UC_PROT_EXEC), "map traps");
    const std::vector<std::uint8_t> halts(2 * PageSize, 0xF4);  // hlt: never reached normally
    uc_mem_write(Engine(), TrapBase, halts.data(), halts.size());
    image_ = MapPeImage(Engine(), file, base, TrapBase);

    uc_hook hook;
    // Imports: answer the call and return to the caller as a stdcall function would.
    auto onTrap = +[](uc_engine* engine, std::uint64_t address, std::uint32_t, void* user) {
        auto* self = static_cast<EmulatedLibrary*>(user);
        CallState& state = *self->current_;
        if (address == ReturnSentinel) return;
        const auto import = self->image_.importsByTrap.find(static_cast<std::uint32_t>(address));
        const std::size_t argumentCount = import == self->image_.importsByTrap.end() ? 0 : ArgumentCountOf(import->second.function);
        if (argumentCount == 0 || !SameIgnoringCase(import->second.library, "KERNEL32.dll")) {
            state.outcome.problems.push_back(
                import == self->image_.importsByTrap.end()
                    ? "jumped into the trap page at " + Hex(address)
                    : "called " + import->second.library + "!" + import->second.function);
            uc_emu_stop(engine);
            return;
        }
        const std::uint32_t esp = ReadRegister(engine, UC_X86_REG_ESP);
        KernelCall call{import->second.function, {}};
        for (std::size_t i = 0; i < argumentCount; ++i) {
            call.arguments.push_back(ReadGuest32(engine, esp + 4 + 4 * i));
        }
        const std::uint32_t result = AnswerKernelCall(call.function, call.arguments, *state.script);
        state.outcome.calls.push_back(call);
        WriteRegister(engine, UC_X86_REG_EAX, result);
        WriteRegister(engine, UC_X86_REG_ESP, esp + 4 + 4 * static_cast<std::uint32_t>(argumentCount));
        WriteRegister(engine, UC_X86_REG_EIP, ReadGuest32(engine, esp));
    };
    Check(uc_hook_add(Engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onTrap), this, TrapBase,
                      TrapBase + PageSize - 1), "trap hook");
    hooks_.push_back(hook);

    auto onInstruction = +[](uc_engine*, std::uint64_t, std::uint32_t, void* user) {
        ++static_cast<EmulatedLibrary*>(user)->current_->outcome.instructions;
    };
    Check(uc_hook_add(Engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onInstruction), this, image_.base,
                      image_.base + image_.size - 1), "count hook");
    hooks_.push_back(hook);

    auto onWrite = +[](uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
        CallState& state = *static_cast<EmulatedLibrary*>(user)->current_;
        const std::uint64_t end = address + static_cast<std::uint64_t>(size);
        const bool onStack = address >= StackBase && end <= CallerStackPointer;
        const bool inText = address >= state.writableBegin && end <= state.writableEnd;
        if (!onStack && !inText) {
            state.outcome.problems.push_back("wrote " + std::to_string(size) + " bytes at " + Hex(address));
        }
    };
    Check(uc_hook_add(Engine(), &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(onWrite), this, 1, 0), "write hook");
    hooks_.push_back(hook);

    auto onInvalid = +[](uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
        CallState& state = *static_cast<EmulatedLibrary*>(user)->current_;
        state.outcome.problems.push_back("invalid access (type " + std::to_string(type) + ") of " +
                                         std::to_string(size) + " bytes at " + Hex(address));
        return false;
    };
    Check(uc_hook_add(Engine(), &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(onInvalid), this, 1, 0),
          "invalid-access hook");
    hooks_.push_back(hook);
}

EmulatedLibrary::~EmulatedLibrary() {
    for (uc_hook hook : hooks_) uc_hook_del(Engine(), hook);
}

CallOutcome EmulatedLibrary::Run(std::uint32_t address, const std::vector<std::uint32_t>& arguments, CallState& state) {
    current_ = &state;
    std::uint32_t esp = CallerStackPointer;
    for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
        esp -= 4;
        WriteGuest32(Engine(), esp, *argument);
    }
    esp -= 4;
    WriteGuest32(Engine(), esp, ReturnSentinel);
    const std::uint32_t espAtEntry = esp;
    WriteRegister(Engine(), UC_X86_REG_ESP, esp);
    for (std::size_t i = 0; i < 4; ++i) WriteRegister(Engine(), CalleeSavedRegisters[i], CalleeSavedValues[i]);
    WriteRegister(Engine(), UC_X86_REG_EAX, 0xBAADF00D);

    const uc_err error = uc_emu_start(Engine(), address, ReturnSentinel, 0, InstructionLimit);
    const std::uint32_t eip = ReadRegister(Engine(), UC_X86_REG_EIP);
    if (error != UC_ERR_OK) {
        state.outcome.problems.push_back(std::string("emulation failed: ") + uc_strerror(error) + " at " + Hex(eip));
    } else if (eip != ReturnSentinel && state.outcome.problems.empty()) {
        state.outcome.problems.push_back("did not return (stopped at " + Hex(eip) + ")");
    }
    state.outcome.returnValue = ReadRegister(Engine(), UC_X86_REG_EAX);
    state.outcome.argumentBytesPopped =
        static_cast<std::int64_t>(ReadRegister(Engine(), UC_X86_REG_ESP)) - (espAtEntry + 4);
    state.outcome.calleeSavedRegistersKept = true;
    for (std::size_t i = 0; i < 4; ++i) {
        if (ReadRegister(Engine(), CalleeSavedRegisters[i]) != CalleeSavedValues[i]) {
            state.outcome.calleeSavedRegistersKept = false;
        }
    }
    current_ = nullptr;
    return state.outcome;
}

CallOutcome EmulatedLibrary::CallLoadStrings(std::uint32_t function, std::uint32_t module, std::int32_t setNumber,
                                             std::uint32_t callerToken, const ResourceScript& script,
                                             const std::vector<std::uint8_t>& initialBuffer,
                                             std::uint32_t writableLength) {
    if (script.bytes.size() > ResourceRegionSize) throw std::runtime_error("resource too large for the emulator");
    Check(uc_mem_map(Engine(), ResourceRegion, ResourceRegionSize, UC_PROT_READ), "map resource");
    uc_mem_write(Engine(), ResourceAddressFor(script.bytes.size()), script.bytes.data(), script.bytes.size());
    const std::uint32_t bufferPages = std::max<std::uint32_t>(RoundUpToPage(initialBuffer.size()), PageSize);
    Check(uc_mem_map(Engine(), BufferAddress, bufferPages, UC_PROT_READ | UC_PROT_WRITE), "map buffer");
    uc_mem_write(Engine(), BufferAddress, initialBuffer.data(), initialBuffer.size());

    CallState state;
    state.script = &script;
    state.writableBegin = BufferAddress;
    state.writableEnd = BufferAddress + writableLength;
    CallOutcome outcome = Run(function,
                              {module, static_cast<std::uint32_t>(setNumber), BufferAddress, callerToken}, state);
    outcome.buffer.resize(initialBuffer.size());
    uc_mem_read(Engine(), BufferAddress, outcome.buffer.data(), outcome.buffer.size());

    uc_mem_unmap(Engine(), BufferAddress, bufferPages);
    uc_mem_unmap(Engine(), ResourceRegion, ResourceRegionSize);
    return outcome;
}

CallOutcome EmulatedLibrary::CallEntryPoint(std::uint32_t reason) {
    const ResourceScript noResources;
    CallState state;
    state.script = &noResources;
    return Run(image_.entryPoint, {image_.base, reason, 0}, state);
}

}  // namespace quorlinde::emulated
