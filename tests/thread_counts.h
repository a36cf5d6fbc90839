// The thread counts that every parallel path is tested with, on any machine:
// more threads than cores only make the tests slower.
#pragma once

#include "stages/rarevad.h"

namespace test {

inline constexpr unsigned thread_counts[] = {1, 3, 8};

/// Sets thread_count for the life of the object.
class scoped_threads {
  public:
    explicit scoped_threads(unsigned threads) : saved_(thread_count) { thread_count = threads; }
    ~scoped_threads() { thread_count = saved_; }
    scoped_threads(const scoped_threads &) = delete;
    scoped_threads &operator=(const scoped_threads &) = delete;

  private:
    unsigned saved_;
};

} // namespace test
