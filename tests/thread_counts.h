// The thread counts that every parallel path is tested with, on any machine:
// more threads than cores only make the tests slower.
#pragma once

namespace test {

inline constexpr unsigned thread_counts[] = {1, 3, 8};

} // namespace test
