// The memory that the ordering may take beyond the text and the table, and
// the choices that tests force on it. The budget lends arrays without
// throwing; each comes back to it when its owner goes out of scope, so that
// what one stage of the sort gives up the next can take.
#pragma once

#include "ordering/sort_choices.h"
#include "platform/machine.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace ordering {

class sort_budget;

/// An array lent by a sort budget, given back to it when it goes out of
/// scope; empty when the budget or the memory lacked.
template <typename T> class lent {
  public:
    lent() = default;
    lent(lent &&other) noexcept
        : memory_(std::move(other.memory_)), budget_(std::exchange(other.budget_, nullptr)),
          bytes_(std::exchange(other.bytes_, 0)) {}
    lent &operator=(lent &&other) noexcept {
        if (this != &other) {
            give_back();
            memory_ = std::move(other.memory_);
            budget_ = std::exchange(other.budget_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    lent(const lent &) = delete;
    lent &operator=(const lent &) = delete;
    ~lent() { give_back(); }

    T *get() const { return memory_.get(); }
    bool operator==(std::nullptr_t) const { return memory_ == nullptr; }

  private:
    friend class sort_budget;
    lent(std::unique_ptr<T[]> memory, sort_budget *budget, std::size_t bytes)
        : memory_(std::move(memory)), budget_(budget), bytes_(bytes) {}
    inline void give_back();

    std::unique_ptr<T[]> memory_;
    sort_budget *budget_ = nullptr;
    std::size_t bytes_ = 0;
};

/// Bytes kept out of a budget, given back when the hold goes out of scope:
/// for memory that another part takes and frees on its own.
class held_bytes {
  public:
    held_bytes() = default;
    held_bytes(held_bytes &&other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    held_bytes &operator=(held_bytes &&) = delete;
    held_bytes(const held_bytes &) = delete;
    held_bytes &operator=(const held_bytes &) = delete;
    inline ~held_bytes();

    bool held() const { return budget_ != nullptr; }

  private:
    friend class sort_budget;
    held_bytes(sort_budget *budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}

    sort_budget *budget_ = nullptr;
    std::size_t bytes_ = 0;
};

/// What one run of the sort may take, and the choices it runs with.
class sort_budget {
  public:
    sort_budget(std::size_t bytes, const sort_choices &choices)
        : left_(bytes), least_left_(bytes), choices_(choices) {}
    sort_budget(const sort_budget &) = delete;
    sort_budget &operator=(const sort_budget &) = delete;

    /// An array of count T, its pages laid out large where the system can;
    /// empty when the budget or the memory lacks.
    template <typename T> lent<T> take(std::size_t count) {
        if (count > left_ / sizeof(T))
            return {};
        std::unique_ptr<T[]> memory(new (std::nothrow) T[count]);
        if (memory == nullptr)
            return {};
        spend(count * sizeof(T));
        prefer_large_pages(memory.get(), count * sizeof(T));
        return {std::move(memory), this, count * sizeof(T)};
    }

    /// Keeps bytes out of the budget while the hold lives; an empty hold,
    /// keeping nothing, when fewer are left.
    held_bytes hold(std::size_t bytes) {
        if (bytes > left_)
            return {};
        spend(bytes);
        return {this, bytes};
    }

    std::size_t left() const { return left_; }
    /// The bytes lent out at the fullest and given back since: memory the
    /// process has used and frees for reuse, whose pages the system need
    /// not clear again.
    std::size_t given_back() const { return left_ - least_left_; }
    /// Whether held bytes kept out and then bytes lent would fit.
    bool holds(std::size_t held, std::size_t bytes) const {
        return held <= left_ && bytes <= left_ - held;
    }
    const sort_choices &choices() const { return choices_; }

  private:
    template <typename T> friend class lent;
    friend class held_bytes;
    void give(std::size_t bytes) { left_ += bytes; }
    void spend(std::size_t bytes) {
        left_ -= bytes;
        least_left_ = std::min(least_left_, left_);
    }

    std::size_t left_;
    std::size_t least_left_;
    sort_choices choices_;
};

template <typename T> void lent<T>::give_back() {
    memory_.reset();
    if (budget_ != nullptr)
        budget_->give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

held_bytes::~held_bytes() {
    if (budget_ != nullptr)
        budget_->give(bytes_);
}

} // namespace ordering
