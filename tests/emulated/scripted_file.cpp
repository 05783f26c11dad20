/*
 * Answers the emulated KERNEL32 file calls from one ScriptedFile. AnswerFileCall picks the answer
 * by function name and hands the longer ones to helpers. Those helpers read and write guest memory
 * through Unicorn. The ScriptedFile carries the path, the contents, the handle count and the last
 * error from one call to the next, and each scripted failure sets the last error as Windows would.
 */
#include "tests/emulated/scripted_file.h"

#include "tests/emulated/pe_image.h"

#include <algorithm>

namespace quorlinde::emulated {
namespace {

// Windows error codes that the scripted failures leave for GetLastError.
constexpr std::uint32_t AccessDenied = 5;
constexpr std::uint32_t DiskFull = 112;
constexpr std::uint32_t InsufficientBuffer = 122;

std::uint64_t AnswerModuleFileName(uc_engine* engine, const std::vector<std::uint64_t>& arguments, ScriptedFile& file) {
    const auto capacity = static_cast<std::uint32_t>(arguments[2]);
    if (capacity == 0) return 0;
    // One unit is kept for the terminator. With the 17-unit default path and a capacity of 10,
    // nine units and a NUL are written, the last error becomes InsufficientBuffer, and the answer
    // is the capacity, 10.
    const std::size_t copied = std::min<std::size_t>(file.programPath.size(), capacity - 1);
    std::u16string text = file.programPath.substr(0, copied);
    text.push_back(u'\0');
    uc_mem_write(engine, arguments[1], text.data(), text.size() * 2);
    if (copied < file.programPath.size()) {
        file.lastError = InsufficientBuffer;
        return capacity;
    }
    return copied;
}

std::uint64_t AnswerCreateFile(uc_engine* engine, const std::vector<std::uint64_t>& arguments, ScriptedFile& file,
                               std::size_t pointerSize) {
    file.openedPath.clear();
    // Reads UTF-16 units until a NUL or unreadable memory, at most 32768 units.
    for (std::uint64_t address = arguments[0]; file.openedPath.size() < 32768; address += 2) {
        char16_t unit = 0;
        if (uc_mem_read(engine, address, &unit, 2) != UC_ERR_OK || unit == 0) break;
        file.openedPath.push_back(unit);
    }
    if (file.refuseOpen) {
        file.lastError = AccessDenied;
        // The all-ones handle has the width of the guest's pointers.
        return pointerSize == 4 ? 0xFFFFFFFFull : ~std::uint64_t{0};  // INVALID_HANDLE_VALUE
    }
    ++file.openHandles;
    return OpenedFileHandle;
}

std::uint64_t AnswerWriteFile(uc_engine* engine, const std::vector<std::uint64_t>& arguments, ScriptedFile& file) {
    const auto length = static_cast<std::uint32_t>(arguments[2]);
    // At most 1 MiB is read, and `written` reports that capped length.
    std::string bytes(std::min<std::uint32_t>(length, 1u << 20), '\0');
    uc_mem_read(engine, arguments[1], bytes.data(), bytes.size());
    const std::uint32_t written = file.refuseWrite ? 0 : static_cast<std::uint32_t>(bytes.size());
    // The count is stored before the refusal check, so a refused write reports 0 bytes; a null
    // pointer skips it.
    if (arguments[3] != 0) uc_mem_write(engine, arguments[3], &written, 4);
    if (file.refuseWrite) {
        file.lastError = DiskFull;
        return 0;
    }
    file.contents += bytes;
    return 1;
}

}  // namespace

std::uint64_t AnswerFileCall(uc_engine* engine, const std::string& function, const std::vector<std::uint64_t>& arguments,
                             ScriptedFile& file, std::size_t pointerSize, std::vector<std::string>& problems) {
    const auto expectHandle = [&](std::uint64_t handle) {
        if (handle != OpenedFileHandle) problems.push_back(function + " on a handle never opened: " + Hex(handle));
    };
    if (function == "GetLastError") return file.lastError;
    if (function == "SetLastError") {
        file.lastError = static_cast<std::uint32_t>(arguments[0]);
        return 0;
    }
    if (function == "GetModuleFileNameW") return AnswerModuleFileName(engine, arguments, file);
    if (function == "CreateFileW") return AnswerCreateFile(engine, arguments, file, pointerSize);
    if (function == "GetFileSizeEx") {
        expectHandle(arguments[0]);
        const std::uint64_t size = file.contents.size();
        uc_mem_write(engine, arguments[1], &size, 8);
        return 1;
    }
    if (function == "WriteFile") {
        expectHandle(arguments[0]);
        return AnswerWriteFile(engine, arguments, file);
    }
    // Any name not matched above is answered as CloseHandle.
    expectHandle(arguments[0]);  // CloseHandle
    --file.openHandles;
    return 1;
}

}  // namespace quorlinde::emulated
