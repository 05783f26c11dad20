// Memory whose last byte is followed by a page that may not be touched: any access one byte
// past the end faults. The tests and the fuzz targets place texts and output areas against
// that end to catch a read or a write past them.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace quorlinde::testing {

class GuardedRegion {
public:
    // At least `size` usable bytes; the process stops with a message if the system refuses.
    explicit GuardedRegion(std::size_t size) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (size + page_ - 1) / page_ * page_;
        void* mapped = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED || mprotect(static_cast<char*>(mapped) + usable_, page_, PROT_NONE) != 0) {
            std::fprintf(stderr, "GuardedRegion: cannot map %zu bytes and a guard page\n", size);
            std::abort();
        }
        base_ = static_cast<char*>(mapped);
    }
    ~GuardedRegion() { munmap(base_, usable_ + page_); }
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

    // The last `size` bytes before the guard page.
    char* End(std::size_t size) const { return base_ + usable_ - size; }

private:
    char* base_ = nullptr;
    std::size_t page_ = 0;
    std::size_t usable_ = 0;
};

}  // namespace quorlinde::testing
