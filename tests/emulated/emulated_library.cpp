/*
 * Runs a PE DLL for 32-bit x86 or ARM64 inside a Unicorn engine and reports what each call did.
 * The constructor maps a stack, a two-page trap area, a resource region, a buffer region and the
 * image, then installs hooks. CallLoadStrings and CallEntryPoint each build a CallState and hand
 * it to Run. Run points current_ at that state, lays out the arguments by the processor's
 * convention, and emulates until the return sentinel. The hooks reach the per-call state only
 * through current_, so it must be set before emulation starts and is cleared after. Imported calls
 * land in the trap page, where AnswerTrap answers KERNEL32 from the script or the ScriptedFile and
 * returns to the caller.
 */
#include "tests/emulated/emulated_library.h"

#include "library/observed_format.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quorlinde::emulated {

namespace {

// The trap area is two of these pages. The trap hook watches the first page, and the second page
// begins with ReturnSentinel.
constexpr std::uint32_t PageSize = 0x1000;
constexpr std::uint32_t StackBase = 0x00100000;
constexpr std::uint32_t StackSize = 0x00010000;
// The caller's own frame lies above this address; the callee may write only below it.
constexpr std::uint32_t CallerStackPointer = StackBase + StackSize - 0x100;
constexpr std::uint32_t TrapBase = 0x00200000;
// Written as the callee's return address and passed to uc_emu_start as the stop address, so a
// clean return ends emulation with the program counter equal to it.
constexpr std::uint32_t ReturnSentinel = TrapBase + PageSize;
// Emulation stops without an error once this many instructions have run; Run then sees a program
// counter other than the sentinel and reports that the call did not return.
constexpr std::uint64_t InstructionLimit = 200'000'000;

// What differs between the processors: how a call passes its arguments and returns, and
// which registers a callee must keep (each gets a distinct value before the call).
struct CallingConvention {
    uc_arch arch;
    uc_mode mode;
    int stackPointer;
    int programCounter;
    int result;                      // where a function's result is returned
    std::vector<int> arguments;      // argument registers; none when they are pushed (stdcall)
    int returnAddress;               // the link register; -1 when pushed
    std::vector<int> calleeSaved;
    std::uint32_t trapFill;          // an instruction word that stops, filling the trap page
};

// Only two conventions exist, so every processor other than Arm64 gets stdcall.
const CallingConvention& ConventionOf(Processor processor) {
    static const CallingConvention stdcall{
        UC_ARCH_X86, UC_MODE_32, UC_X86_REG_ESP, UC_X86_REG_EIP, UC_X86_REG_EAX, {}, -1,
        {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP}, 0xF4F4F4F4u};  // hlt
    static const CallingConvention arm64{
        UC_ARCH_ARM64, UC_MODE_ARM, UC_ARM64_REG_SP, UC_ARM64_REG_PC, UC_ARM64_REG_X0,
        {UC_ARM64_REG_X0, UC_ARM64_REG_X1, UC_ARM64_REG_X2, UC_ARM64_REG_X3, UC_ARM64_REG_X4, UC_ARM64_REG_X5,
         UC_ARM64_REG_X6, UC_ARM64_REG_X7},
        UC_ARM64_REG_X30,
        // x18 is the platform register on Windows: no code of the DLL may change it.
        {UC_ARM64_REG_X18, UC_ARM64_REG_X19, UC_ARM64_REG_X20, UC_ARM64_REG_X21, UC_ARM64_REG_X22,
         UC_ARM64_REG_X23, UC_ARM64_REG_X24, UC_ARM64_REG_X25, UC_ARM64_REG_X26, UC_ARM64_REG_X27,
         UC_ARM64_REG_X28, UC_ARM64_REG_X29},
        0xD4200000u};  // brk #0
    return processor == Processor::Arm64 ? arm64 : stdcall;
}

// Gives each register a distinct pattern so that swapped or reused registers are caught. Index 0
// gives 0x0B0B0B0B0B0B0B0B and index 1 gives 0x0C0C0C0C0C0C0C0C; the twelve ARM64 registers reach
// 0x16 per byte without carrying.
std::uint64_t CalleeSavedValue(std::size_t index) { return 0x0B0B0B0B0B0B0B0Bull + 0x0101010101010101ull * index; }

// Unicorn failures become exceptions; a throw from the constructor still closes the engine through
// engine_.
void Check(uc_err error, const char* what) {
    if (error != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(error));
}

// Registers are read and written 64 bits wide; an x86 register takes the low 32 bits.
std::uint64_t ReadRegister(uc_engine* engine, int reg, Processor processor) {
    std::uint64_t value = 0;
    // Reading into a 32-bit variable keeps the upper half of the result zero for x86 registers.
    if (processor == Processor::X86) {
        std::uint32_t narrow = 0;
        uc_reg_read(engine, reg, &narrow);
        return narrow;
    }
    uc_reg_read(engine, reg, &value);
    return value;
}

void WriteRegister(uc_engine* engine, int reg, std::uint64_t value, Processor processor) {
    // Keeps only the low 32 bits, so CalleeSavedValue(0) is written as 0x0B0B0B0B on x86.
    if (processor == Processor::X86) {
        const auto narrow = static_cast<std::uint32_t>(value);
        uc_reg_write(engine, reg, &narrow);
        return;
    }
    uc_reg_write(engine, reg, &value);
}

// The length test comes first, so std::equal never reads past b. The cast to unsigned char keeps
// tolower defined for bytes above 0x7F.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Data for the call in progress, read by the hooks through current_. The writable range is the
// part of the buffer the callee may change, and outcome collects everything observed.
struct EmulatedLibrary::CallState {
    const ResourceScript* script = nullptr;
    std::uint32_t writableBegin = 0;
    std::uint32_t writableEnd = 0;
    CallOutcome outcome;
};

// Places the resource flush against the region's end. A size of 3 gives 0x003FFFFD, so its last
// byte is 0x003FFFFF, the last mapped byte of the region.
std::uint32_t ResourceAddressFor(std::size_t size) {
    return ResourceRegion + ResourceRegionSize - static_cast<std::uint32_t>(size);
}

namespace {

// Answers one of the four resource functions from the script; the arguments are as passed.
std::uint64_t AnswerKernelCall(const std::string& function, const std::vector<std::uint64_t>& arguments,
                               const ResourceScript& script) {
    // Computed from the script's size, so it matches where CallLoadStrings wrote the bytes.
    const std::uint32_t resourceAddress = ResourceAddressFor(script.bytes.size());
    if (function == "FindResourceA") {
        const bool found = arguments[0] == script.module && arguments[1] == script.identifier &&
                           arguments[2] == script.type;
        // A step scripted to fail answers 0 even when the arguments match.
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
    // Only the four resource-flagged names reach this function, so anything left here is
    // SizeofResource.
    const bool known = arguments[0] == script.module && arguments[1] == FoundResourceHandle;
    return script.failAt != FailingStep::SizeofResource && known
               ? static_cast<std::uint32_t>(script.bytes.size())
               : 0;
}

// Every KERNEL32 function the script answers, with its count of arguments: the four resource
// functions from the call's ResourceScript, the observing build's from the ScriptedFile.
struct ScriptedFunction {
    const char* name;
    std::size_t arguments;
    bool resource;
};
// Each count decides how many arguments AnswerTrap reads and, under stdcall, how far it pops the
// stack. WriteFile's 5 arguments move ESP by 4 + 20 bytes.
constexpr ScriptedFunction ScriptedFunctions[] = {
    {"FindResourceA", 3, true},       {"LoadResource", 2, true},  {"LockResource", 1, true},
    {"SizeofResource", 2, true},      {"CloseHandle", 1, false},  {"CreateFileW", 7, false},
    {"GetFileSizeEx", 2, false},      {"GetLastError", 0, false}, {"GetModuleFileNameW", 3, false},
    {"SetLastError", 1, false},       {"WriteFile", 5, false}};

// Returns nullptr for any unlisted name; AnswerTrap reports that as an unexpected import.
const ScriptedFunction* ScriptedFunctionNamed(const std::string& function) {
    for (const ScriptedFunction& scripted : ScriptedFunctions) {
        if (function == scripted.name) return &scripted;
    }
    return nullptr;
}

}  // namespace

EmulatedLibrary::EmulatedLibrary(const std::string& path, std::optional<std::uint64_t> base) {
    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    processor_ = ProcessorOf(file);
    const CallingConvention& convention = ConventionOf(processor_);
    uc_engine* opened = nullptr;
    Check(uc_open(convention.arch, convention.mode, &opened), "uc_open");
    engine_.reset(opened);
    Check(uc_mem_map(Engine(), StackBase, StackSize, UC_PROT_READ | UC_PROT_WRITE), "map stack");
    // Readable and executable, so a jump into either page reaches the trap hook or the stop
    // instructions instead of faulting on fetch.
    Check(uc_mem_map(Engine(), TrapBase, 2 * PageSize, UC_PROT_READ | UC_PROT_EXEC), "map traps");
    // Mapped once: mapping and unmapping per call costs more than most calls (the emulator
    // drops its translated code each time). Each call writes its resource against the
    // region's end and its buffer from the region's start.
    Check(uc_mem_map(Engine(), ResourceRegion, ResourceRegionSize, UC_PROT_READ), "map resource");
    Check(uc_mem_map(Engine(), BufferAddress, BufferRegionSize, UC_PROT_READ | UC_PROT_WRITE), "map buffer");
    std::vector<std::uint8_t> stops(2 * PageSize);  // never reached normally: the trap hook runs first
    // Spreads trapFill over each 4 bytes, low byte first. For brk #0 (0xD4200000) the bytes are 00
    // 00 20 D4, the instruction's little-endian encoding.
    for (std::size_t i = 0; i < stops.size(); ++i) stops[i] = static_cast<std::uint8_t>(convention.trapFill >> (8 * (i % 4)));
    uc_mem_write(Engine(), TrapBase, stops.data(), stops.size());
    // Given TrapBase, the mapper resolves imports to addresses in the trap page, and importsByTrap
    // records them.
    image_ = MapPeImage(Engine(), file, base, TrapBase);
    const auto table = image_.sectionsByName.find(QUORLINDE_OBSERVED_SECTION);
    // Without the section both bounds stay 0. No write of at least one byte then passes the table
    // test.
    if (table != image_.sectionsByName.end()) {
        tableBegin_ = table->second.first;
        tableEnd_ = tableBegin_ + table->second.second;
    }

    // Runs after the image is mapped, because the count hook's range uses image_.base and
    // image_.size.
    AddHooks();
}

// The hooks every call runs under: the trap page's answers, the instruction count, the write
// watch and the invalid-access report.
void EmulatedLibrary::AddHooks() {
    // One handle variable is reused; each handle is saved in hooks_ so the destructor can remove
    // it.
    uc_hook hook;
    // The unary plus turns the captureless lambda into the plain function pointer that uc_hook_add
    // takes.
    auto onTrap = +[](uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        static_cast<EmulatedLibrary*>(user)->AnswerTrap(address);
    };
    Check(uc_hook_add(Engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onTrap), this, TrapBase,
                      TrapBase + PageSize - 1), "trap hook");
    hooks_.push_back(hook);

    auto onInstruction = +[](uc_engine*, std::uint64_t, std::uint32_t, void* user) {
        // Counts only instructions inside the image, so answered imports add nothing to the count.
        ++static_cast<EmulatedLibrary*>(user)->current_->outcome.instructions;
    };
    Check(uc_hook_add(Engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onInstruction), this, image_.base,
                      image_.base + image_.size - 1), "count hook");
    hooks_.push_back(hook);

    auto onWrite = +[](uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
        const EmulatedLibrary& library = *static_cast<EmulatedLibrary*>(user);
        CallState& state = *library.current_;
        // The write's end is exclusive. With writableLength 7, a 4-byte store at 0x00800004 ends
        // at 0x00800008, past 0x00800007, and is reported.
        const std::uint64_t end = address + static_cast<std::uint64_t>(size);
        // The stack test allows only the callee's part, from StackBase up to CallerStackPointer.
        const bool onStack = address >= StackBase && end <= CallerStackPointer;
        const bool inText = address >= state.writableBegin && end <= state.writableEnd;
        const bool inTable = address >= library.tableBegin_ && end <= library.tableEnd_;
        if (!onStack && !inText && !inTable) {
            state.outcome.problems.push_back("wrote " + std::to_string(size) + " bytes at " + Hex(address));
        }
    };
    // A begin of 1 and an end of 0 makes Unicorn apply the hook to every address.
    Check(uc_hook_add(Engine(), &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(onWrite), this, 1, 0), "write hook");
    hooks_.push_back(hook);

    auto onInvalid = +[](uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
        CallState& state = *static_cast<EmulatedLibrary*>(user)->current_;
        state.outcome.problems.push_back("invalid access (type " + std::to_string(type) + ") of " +
                                         std::to_string(size) + " bytes at " + Hex(address));
        // Returning false lets the fault stand, so uc_emu_start fails and Run reports its error as
        // well.
        return false;
    };
    Check(uc_hook_add(Engine(), &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(onInvalid), this, 1, 0),
          "invalid-access hook");
    hooks_.push_back(hook);
}

// Imports: answer the call and return to the caller as the function would.
void EmulatedLibrary::AnswerTrap(std::uint64_t address) {
    CallState& state = *current_;
    if (address == ReturnSentinel) return;
    const CallingConvention& convention = ConventionOf(processor_);
    const auto import = image_.importsByTrap.find(address);
    const ScriptedFunction* scripted =
        import == image_.importsByTrap.end() ? nullptr : ScriptedFunctionNamed(import->second.function);
    // The import must be a scripted name from KERNEL32.dll, compared without case. Otherwise the
    // problem is recorded and emulation stops; Run then adds no "did not return", because problems
    // is no longer empty.
    if (scripted == nullptr || !SameIgnoringCase(import->second.library, "KERNEL32.dll")) {
        state.outcome.problems.push_back(import == image_.importsByTrap.end()
                                             ? "jumped into the trap page at " + Hex(address)
                                             : "called " + import->second.library + "!" + import->second.function);
        uc_emu_stop(Engine());
        return;
    }
    KernelCall call{import->second.function, {}};
    const std::size_t argumentCount = scripted->arguments;
    // Read before the arguments. Under stdcall, [sp] holds the return address and the first
    // argument sits at sp+4.
    const std::uint64_t sp = ReadRegister(Engine(), convention.stackPointer, processor_);
    for (std::size_t i = 0; i < argumentCount; ++i) {
        // x86 arguments are 32-bit stack slots; ARM64 arguments come from x0 onward, and the
        // largest scripted count, 7, fits the eight registers.
        call.arguments.push_back(convention.arguments.empty()
                                     ? ReadGuest32(Engine(), sp + 4 + 4 * i)
                                     : ReadRegister(Engine(), convention.arguments[i], processor_));
    }
    const std::uint64_t result =
        scripted->resource ? AnswerKernelCall(call.function, call.arguments, *state.script)
                         : AnswerFileCall(Engine(), call.function, call.arguments, file_,
                                          processor_ == Processor::X86 ? 4 : 8, state.outcome.problems);
    state.outcome.calls.push_back(call);
    WriteRegister(Engine(), convention.result, result, processor_);
    if (convention.returnAddress < 0) {  // stdcall: pop the return address and the arguments
        // stdcall return: for LoadResource with ESP at S, ESP becomes S+12 and EIP takes the value
        // stored at S. Moving ESP leaves that memory as it was.
        WriteRegister(Engine(), convention.stackPointer, sp + 4 + 4 * argumentCount, processor_);
        WriteRegister(Engine(), convention.programCounter, ReadGuest32(Engine(), sp), processor_);
    } else {
        // ARM64 return: PC takes X30, and SP is left unchanged.
        WriteRegister(Engine(), convention.programCounter,
                      ReadRegister(Engine(), convention.returnAddress, processor_), processor_);
    }
}

EmulatedLibrary::~EmulatedLibrary() {
    // The hooks are removed in the body, which runs before engine_ closes the engine.
    for (uc_hook hook : hooks_) uc_hook_del(Engine(), hook);
}

CallOutcome EmulatedLibrary::Run(std::uint64_t address, const std::vector<std::uint64_t>& arguments, CallState& state) {
    // Set first, because every hook dereferences current_ without a check.
    current_ = &state;
    const CallingConvention& convention = ConventionOf(processor_);
    // 0x0010FF00.
    std::uint64_t sp = CallerStackPointer;  // 16-byte aligned, as ARM64 requires
    std::uint64_t spAfterReturn = sp;
    // With four arguments, sp ends at 0x0010FEEC and spAfterReturn is 0x0010FEF0. A callee
    // returning with ret 16 leaves ESP at 0x0010FF00, so argumentBytesPopped is 16.
    if (convention.arguments.empty()) {  // stdcall: arguments right to left, then the return address
        for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
            sp -= 4;
            WriteGuest32(Engine(), sp, static_cast<std::uint32_t>(*argument));
        }
        sp -= 4;
        WriteGuest32(Engine(), sp, ReturnSentinel);
        spAfterReturn = sp + 4;
    } else {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            WriteRegister(Engine(), convention.arguments[i], arguments[i], processor_);
        }
        // ARM64 passes nothing on the stack, so spAfterReturn stays sp and a balanced call pops 0
        // bytes.
        WriteRegister(Engine(), convention.returnAddress, ReturnSentinel, processor_);
    }
    WriteRegister(Engine(), convention.stackPointer, sp, processor_);
    for (std::size_t i = 0; i < convention.calleeSaved.size(); ++i) {
        WriteRegister(Engine(), convention.calleeSaved[i], CalleeSavedValue(i), processor_);
    }
    // On ARM64 the result register is also the first argument register, so the next line writes
    // argument 0 back over this seed.
    WriteRegister(Engine(), convention.result, 0xBAADF00D, processor_);
    if (!convention.arguments.empty()) WriteRegister(Engine(), convention.arguments[0], arguments[0], processor_);

    const uc_err error = uc_emu_start(Engine(), address, ReturnSentinel, 0, InstructionLimit);
    const std::uint64_t pc = ReadRegister(Engine(), convention.programCounter, processor_);
    // A failure reports the Unicorn error. A clean stop away from the sentinel means the
    // instruction limit was hit, unless a hook already recorded why it stopped emulation.
    if (error != UC_ERR_OK) {
        state.outcome.problems.push_back(std::string("emulation failed: ") + uc_strerror(error) + " at " + Hex(pc));
    } else if (pc != ReturnSentinel && state.outcome.problems.empty()) {
        state.outcome.problems.push_back("did not return (stopped at " + Hex(pc) + ")");
    }
    state.outcome.returnValue = ReadRegister(Engine(), convention.result, processor_);
    // Negative when the callee leaves the stack lower than it was after the return address was
    // popped.
    state.outcome.argumentBytesPopped =
        static_cast<std::int64_t>(ReadRegister(Engine(), convention.stackPointer, processor_)) -
        static_cast<std::int64_t>(spAfterReturn);
    state.outcome.calleeSavedRegistersKept = true;
    // x86 registers were seeded with their low 32 bits only, so the expected value is masked to
    // match.
    const std::uint64_t mask = processor_ == Processor::X86 ? 0xFFFFFFFFu : ~std::uint64_t{0};
    for (std::size_t i = 0; i < convention.calleeSaved.size(); ++i) {
        if (ReadRegister(Engine(), convention.calleeSaved[i], processor_) != (CalleeSavedValue(i) & mask)) {
            state.outcome.calleeSavedRegistersKept = false;
        }
    }
    // The state lives in the caller's frame, so nothing may point at it after Run returns.
    current_ = nullptr;
    return state.outcome;
}

CallOutcome EmulatedLibrary::CallLoadStrings(std::uint64_t function, std::uint32_t module, std::int32_t setNumber,
                                             std::uint32_t callerToken, const ResourceScript& script,
                                             const std::vector<std::uint8_t>& initialBuffer,
                                             std::uint32_t writableLength) {
    // These limits keep ResourceAddressFor inside the resource region and the buffer inside its
    // mapping.
    if (script.bytes.size() > ResourceRegionSize) throw std::runtime_error("resource too large for the emulator");
    if (initialBuffer.size() > BufferRegionSize) throw std::runtime_error("buffer too large for the emulator");
    uc_mem_write(Engine(), ResourceAddressFor(script.bytes.size()), script.bytes.data(), script.bytes.size());
    uc_mem_write(Engine(), BufferAddress, initialBuffer.data(), initialBuffer.size());

    CallState state;
    state.script = &script;
    state.writableBegin = BufferAddress;
    // Bytes of initialBuffer past writableLength are not writable, so any change to them is
    // reported as a stray write.
    state.writableEnd = BufferAddress + writableLength;
    // setNumber is an int: on ARM64 its register's upper half is the caller's to leave as it
    // likes, so it is filled with ones there to catch code that reads it.
    const std::uint64_t setNumberArgument = processor_ == Processor::Arm64
                                                ? (0xFFFFFFFF00000000ull | static_cast<std::uint32_t>(setNumber))
                                                : static_cast<std::uint32_t>(setNumber);
    CallOutcome outcome = Run(function, {module, setNumberArgument, BufferAddress, callerToken}, state);
    // Reads back the whole initial size, including the part the callee was not allowed to write.
    outcome.buffer.resize(initialBuffer.size());
    uc_mem_read(Engine(), BufferAddress, outcome.buffer.data(), outcome.buffer.size());

    return outcome;
}

CallOutcome EmulatedLibrary::CallEntryPoint(std::uint32_t reason) {
    // Entry-point calls use an empty script, and AnswerTrap dereferences state.script for resource
    // imports, so it must point somewhere. The script lives until Run returns.
    const ResourceScript noResources;
    CallState state;
    state.script = &noResources;
    // Called as DllMain(image base, reason, null); under stdcall a balanced return pops 12 bytes.
    return Run(image_.entryPoint, {image_.base, reason, 0}, state);
}

}  // namespace quorlinde::emulated
