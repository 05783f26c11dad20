// windows_shared.h: text conversions and error messages for the Windows platform files.
#include "tools/files/windows_shared.h"

namespace quorlinde::platform {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call has no output buffer, so it only measures how many UTF-16 units the text
    // needs. The second call fills a string of exactly that size.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    // This uses the same measure-then-fill pair as Wide, here counting UTF-8 bytes.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, hence LocalFree below. A
    // zero length means no message, and the text becomes "error" and the code's number.
    std::wstring message = length != 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    // Every trailing full stop, CR and LF is stripped from the back. For example, "Access is
    // denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
        message.pop_back();
    }
    return Narrow(message);
}

}  // namespace quorlinde::platform
