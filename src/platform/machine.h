// The machine the run has: pages of memory asked for in a form or given
// back, and the cores the process may run on.
#pragma once

#include <cstddef>

/// Asks that the whole large pages inside the bytes at address back them
/// once they are first written: scattered reads then miss the address
/// cache less often. Nothing happens where the system has no such pages.
void prefer_large_pages(void *address, std::size_t bytes);

/// Gives the whole pages inside the bytes at address back to the system, so
/// that they no longer count as the process's memory; they read as zeros
/// when next used. Nothing happens where the system cannot.
void release_pages(void *address, std::size_t bytes);

/// Asks the allocator to keep the memory that blocks of up to tens of
/// megabytes give back, so that the blocks taken after them reuse pages
/// already touched instead of fresh ones, which the system clears first.
/// Nothing happens where the allocator has no such setting.
void keep_freed_memory();

/// The cores the process may run on (as `taskset` leaves them on Linux).
unsigned usable_cores();
