// The machine on Windows: every core the system counts, and pages left as
// they are. The file compiles to nothing on other systems.
#include "platform/machine.h"

#ifdef _WIN32

#include <algorithm>
#include <thread>

unsigned usable_cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

void prefer_large_pages(void *, std::size_t) {}

void release_pages(void *, std::size_t) {}

void keep_freed_memory() {}

#endif
