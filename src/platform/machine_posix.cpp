// The machine's memory pages and cores on POSIX systems; the large pages on
// Linux alone. The file compiles to nothing on Windows.
#include "platform/machine.h"

#ifndef _WIN32

#include <algorithm>
#include <cstdint>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void keep_freed_memory() {
#ifdef __GLIBC__
    // Blocks below the first size come from the heap rather than from
    // mappings of their own, which are returned whole when freed; the heap
    // keeps up to the second size free at its top.
    constexpr int heap_block = 32 << 20;
    constexpr int kept_top = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, heap_block);
    mallopt(M_TRIM_THRESHOLD, kept_top);
#endif
}

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

#ifdef __linux__

void prefer_large_pages(void *address, std::size_t bytes) {
    constexpr std::size_t large_page = std::size_t{2} << 20;
    std::size_t skip =
        (large_page - reinterpret_cast<std::uintptr_t>(address) % large_page) % large_page;
    if (bytes < skip + large_page)
        return;
    std::size_t whole_pages = (bytes - skip) / large_page * large_page;
    madvise(static_cast<char *>(address) + skip, whole_pages, MADV_HUGEPAGE);
}

#else

void prefer_large_pages(void *, std::size_t) {}

#endif

void release_pages(void *address, std::size_t bytes) {
    auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(address) % page) % page;
    if (bytes < skip + page)
        return;
    madvise(static_cast<char *>(address) + skip, (bytes - skip) / page * page, MADV_DONTNEED);
}

#endif
