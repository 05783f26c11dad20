// A module that exists only in memory: PE headers and a resource directory holding a single
// RT_RCDATA resource, identifier QUORLINDE_STRING_SET_BASE (set number 0), whose bytes can be
// replaced between calls. The platform's resource functions read such a module as they read
// a loaded one (they walk the headers from the handle), so LoadStrings can be given thousands
// of texts without a resource script. The resource's last byte ends a page that may not be
// touched, so a read past the text faults.
#pragma once

#include <windows.h>

#include "include/quorlinde.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace quorlinde::testing {

class OneResourceModule {
public:
    static constexpr DWORD PageSize = 4096;
    static constexpr DWORD DataPages = 4;  // room for the longest text given

    OneResourceModule() {
        region_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, ImageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (region_ == nullptr) return;
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(region_);
        dos->e_magic = IMAGE_DOS_SIGNATURE;
        dos->e_lfanew = NtHeadersOffset;
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(region_ + NtHeadersOffset);
        nt->Signature = IMAGE_NT_SIGNATURE;
        nt->FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
        nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
        nt->FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL;
        nt->OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
        nt->OptionalHeader.SectionAlignment = PageSize;
        nt->OptionalHeader.FileAlignment = 512;
        nt->OptionalHeader.SizeOfHeaders = PageSize;
        nt->OptionalHeader.SizeOfImage = ImageSize;
        nt->OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE] = {DirectoryOffset, sizeof(ResourceTree)};

        // Type RT_RCDATA -> identifier -> the neutral language -> the data entry.
        auto* tree = reinterpret_cast<ResourceTree*>(region_ + DirectoryOffset);
        tree->types.NumberOfIdEntries = 1;
        tree->type.Name = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(RT_RCDATA));
        tree->type.OffsetToData = IMAGE_RESOURCE_DATA_IS_DIRECTORY | offsetof(ResourceTree, names);
        tree->names.NumberOfIdEntries = 1;
        tree->name.Name = QUORLINDE_STRING_SET_BASE;
        tree->name.OffsetToData = IMAGE_RESOURCE_DATA_IS_DIRECTORY | offsetof(ResourceTree, languages);
        tree->languages.NumberOfIdEntries = 1;
        tree->language.Name = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
        tree->language.OffsetToData = offsetof(ResourceTree, data);

        DWORD previous = 0;
        guarded_ = VirtualProtect(region_ + ImageSize - PageSize, PageSize, PAGE_NOACCESS, &previous) != 0;
    }
    ~OneResourceModule() {
        if (region_ != nullptr) VirtualFree(region_, 0, MEM_RELEASE);
    }
    OneResourceModule(const OneResourceModule&) = delete;
    OneResourceModule& operator=(const OneResourceModule&) = delete;

    // Whether the module and its guard page were made.
    bool Ready() const { return region_ != nullptr && guarded_; }
    HMODULE Handle() const { return reinterpret_cast<HMODULE>(region_); }

    // The resource's bytes from now on, ending where the guard page starts; false (and nothing
    // changed) when they do not fit.
    bool SetBytes(const std::vector<unsigned char>& bytes) {
        if (!Ready() || bytes.size() > DataPages * PageSize) return false;
        const DWORD offset = ImageSize - PageSize - static_cast<DWORD>(bytes.size());
        if (!bytes.empty()) std::memcpy(region_ + offset, bytes.data(), bytes.size());
        auto* tree = reinterpret_cast<ResourceTree*>(region_ + DirectoryOffset);
        tree->data.OffsetToData = offset;
        tree->data.Size = static_cast<DWORD>(bytes.size());
        return true;
    }

private:
    static constexpr DWORD NtHeadersOffset = 0x40;
    static constexpr DWORD DirectoryOffset = 0x200;
    static constexpr DWORD ImageSize = (1 + DataPages + 1) * PageSize;  // headers, data, guard

    struct ResourceTree {
        IMAGE_RESOURCE_DIRECTORY types;
        IMAGE_RESOURCE_DIRECTORY_ENTRY type;
        IMAGE_RESOURCE_DIRECTORY names;
        IMAGE_RESOURCE_DIRECTORY_ENTRY name;
        IMAGE_RESOURCE_DIRECTORY languages;
        IMAGE_RESOURCE_DIRECTORY_ENTRY language;
        IMAGE_RESOURCE_DATA_ENTRY data;
    };

    unsigned char* region_ = nullptr;
    bool guarded_ = false;
};

}  // namespace quorlinde::testing
