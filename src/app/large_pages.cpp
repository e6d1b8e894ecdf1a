// The program's allocation functions: blocks of several megabytes (decoded pictures, rendered
// outputs, file contents) are placed on 2 MiB boundaries and the kernel is asked to back them
// with huge pages where it offers them on request. Such a block is written once from one end to
// the other soon after it is allocated; with 4 KiB pages every one of its pages faults on that
// first write, which cost a sixth of a game sky's run. Small blocks are allocated as usual.
//
// Only the executable has these: tests and fuzz targets keep the library's own.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t LargeBlock = std::size_t{4} << 20;

void* Allocate(std::size_t size) {
    if (size >= LargeBlock) {
        const std::size_t rounded = (size + HugePage - 1) / HugePage * HugePage;
        if (rounded >= size) {
            if (void* block = std::aligned_alloc(HugePage, rounded)) {
#ifdef MADV_HUGEPAGE
                // Advice only: a kernel without huge pages declines it and nothing changes.
                ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
                return block;
            }
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    while (true) {
        if (void* block = Allocate(size)) {
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
