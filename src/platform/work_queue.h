// Threads that share one job at a time: either a count of numbered parts,
// each run once, or ranges of work, which the thread working on one may hand
// on in part to a thread that has nothing to do. A job ends when all its work is done,
// whichever threads did it; the threads then wait for the next job.
#pragma once

#include "platform/machine.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

/// A lock for the queue's few instructions at a time: a thread that finds
/// it held watches it until it is let go, where a system lock would put the
/// thread to sleep and wake it again, which costs many times the wait when
/// a dozen threads take parts of one job.
class spin_lock {
  public:
    void lock();
    void unlock() { held_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> held_ = false;
};

class work_queue {
  public:
    /// A piece of work handed from thread to thread: slots first to last and
    /// one word whose meaning is the job's.
    struct item {
        std::int32_t first;
        std::int32_t last;
        std::uint32_t tag;
    };

    /// Starts threads - 1 threads beside the caller's; fewer when not all
    /// can be had, down to the caller's alone. Never throws.
    explicit work_queue(unsigned threads);
    /// Ends and joins the threads.
    ~work_queue();
    work_queue(const work_queue &) = delete;
    work_queue &operator=(const work_queue &) = delete;

    /// The threads that take work, the caller's included; thread numbers
    /// run from 0 (the caller's) to threads() - 1.
    unsigned threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    /// Calls body(part, thread) once for each part below count, on all
    /// threads; returns when every call has returned.
    template <typename Body> void for_each(std::size_t count, Body &&body) {
        auto call = [](void *b, std::size_t part, const item &, unsigned thread) {
            (*static_cast<std::remove_reference_t<Body> *>(b))(part, thread);
        };
        run_job(count, nullptr, call, &body);
    }

    /// Calls body(work, thread) for each of the count items at items, and
    /// for each item that a body shares with try_share; returns when every
    /// call has returned.
    template <typename Body> void run(const item *items, std::size_t count, Body &&body) {
        auto call = [](void *b, std::size_t, const item &work, unsigned thread) {
            (*static_cast<std::remove_reference_t<Body> *>(b))(work, thread);
        };
        run_job(count, items, call, &body);
    }

    /// From inside a body of run: when a thread waits for work, hands it work
    /// and returns true; the work is then done before run returns. False
    /// when no thread waits: the caller does the work itself.
    bool try_share(const item &work);

    /// Whether a thread waits for work that try_share would hand it: a hint,
    /// read without the lock, so that a thread can skip preparing work to
    /// share when no thread would take it. With one thread, never.
    bool has_idle() const { return idle_.load(std::memory_order_relaxed) > 0; }

  private:
    using call_type = void (*)(void *body, std::size_t part, const item &work, unsigned thread);

    void run_job(std::size_t count, const item *items, call_type call, void *body);
    /// Waits for work of the current job and does it, until the job has none
    /// left; with stop set, until the queue ends.
    void take_work(std::unique_lock<spin_lock> &guard, unsigned thread, bool until_stopped);
    /// Waits, the lock held on entry and on return, until the job changes
    /// (see changes_): first watching the count with the lock let go, for
    /// a moment, then asleep on the condition.
    void wait_for_change(std::unique_lock<spin_lock> &guard);
    /// Tells the waiting threads that the job changed; under the lock.
    void tell_change(bool everyone);
    void helper(unsigned thread);

    spin_lock lock_;
    std::condition_variable_any changed_;
    // Counts the changes a waiting thread waits for: work added, a job's
    // last work done, the end. Changed under the lock, watched without it.
    std::atomic<std::uint64_t> changes_ = 0;
    bool stopping_ = false;
    // The current job: numbered parts next_ to count_ - 1 not yet taken (the
    // items at items_, when it is set), and items shared, waiting in
    // shared_[0] to shared_[shared_count_ - 1].
    call_type call_ = nullptr;
    void *body_ = nullptr;
    const item *items_ = nullptr;
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    std::unique_ptr<item[]> shared_;
    unsigned shared_count_ = 0;
    unsigned unfinished_ = 0; // taken and not yet done
    unsigned waiting_ = 0;    // threads waiting for work of this job
    // waiting_ less shared_count_, when more: the threads that try_share
    // would hand work to; changed under the lock, read without it.
    std::atomic<unsigned> idle_ = 0;
    void count_idle() {
        idle_.store(waiting_ > shared_count_ ? waiting_ - shared_count_ : 0,
                    std::memory_order_relaxed);
    }
    std::vector<std::jthread> helpers_;
};

/// The threads of a run: a queue of threads threads, started the first time
/// a stage asks for it and kept for the stages after it, so that a run starts
/// and ends its threads once.
class run_threads {
  public:
    /// As many threads as the process may use, counted when first asked for.
    run_threads() = default;
    explicit run_threads(unsigned threads) : threads_(threads) {}

    unsigned threads() {
        if (threads_ == 0)
            threads_ = usable_cores();
        return threads_;
    }
    work_queue &queue() {
        if (!queue_)
            queue_.emplace(threads());
        return *queue_;
    }

  private:
    unsigned threads_ = 0;
    std::optional<work_queue> queue_;
};
