// The work queue of work_queue.h: its threads, the one job they share, and
// the slots through which a thread hands a range to one that waits.
#include "platform/work_queue.h"

#include <chrono>
#include <exception>
#include <new>

namespace {

/// How long a thread that runs out of work watches for more before it
/// sleeps. Waking a sleeping thread takes the system tens of microseconds
/// or more, on a virtual machine often far more, and the passes of a sort
/// post a job every few hundred microseconds; a thread that sleeps only
/// after this long is awake for the next one, and one that waits longer
/// gives its core back.
constexpr std::chrono::microseconds watch_time{200};
/// Watches between two looks at the clock.
constexpr int watches_per_look = 64;
/// Watches of a held lock before the watcher gives its core away once.
constexpr int watches_before_yield = 1 << 10;

/// Tells the processor that this thread is waiting on memory that another
/// changes, so that it lets the core's other thread run meanwhile.
inline void watch_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void spin_lock::lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
        // A holder that the system took off its core lets go only once it is
        // back: where threads outnumber cores, the watcher gives way.
        for (int watched = 0; held_.load(std::memory_order_relaxed); ++watched) {
            watch_pause();
            if (watched % watches_before_yield == watches_before_yield - 1)
                std::this_thread::yield();
        }
    }
}

work_queue::work_queue(unsigned threads) {
    if (threads <= 1)
        return;
    shared_.reset(new (std::nothrow) item[threads]);
    if (shared_ == nullptr)
        return;
    try {
        helpers_.reserve(threads - 1);
        for (unsigned thread = 1; thread < threads; ++thread)
            helpers_.emplace_back([this, thread] { helper(thread); });
    } catch (const std::exception &) {
        // Fewer threads only make the work slower.
    }
}

work_queue::~work_queue() {
    {
        std::lock_guard<spin_lock> guard(lock_);
        stopping_ = true;
        tell_change(true);
    }
    helpers_.clear();
}

bool work_queue::try_share(const item &work) {
    std::lock_guard<spin_lock> guard(lock_);
    // Each waiting thread takes one item; more would wait for a busy one.
    if (waiting_ <= shared_count_)
        return false;
    shared_[shared_count_++] = work;
    count_idle();
    tell_change(false);
    return true;
}

void work_queue::run_job(std::size_t count, const item *items, call_type call, void *body) {
    std::unique_lock<spin_lock> guard(lock_);
    call_ = call;
    body_ = body;
    items_ = items;
    next_ = 0;
    count_ = count;
    if (count > 1)
        tell_change(true);
    take_work(guard, 0, false);
    call_ = nullptr;
    body_ = nullptr;
    items_ = nullptr;
}

void work_queue::take_work(std::unique_lock<spin_lock> &guard, unsigned thread,
                           bool until_stopped) {
    for (;;) {
        bool has_part = next_ < count_;
        if (has_part || shared_count_ > 0) {
            std::size_t part = has_part ? next_++ : 0;
            item work{};
            if (!has_part) {
                work = shared_[--shared_count_];
                count_idle();
            } else if (items_ != nullptr)
                work = items_[part];
            call_type call = call_;
            void *body = body_;
            ++unfinished_;
            guard.unlock();
            call(body, part, work, thread);
            guard.lock();
            if (--unfinished_ == 0 && next_ == count_ && shared_count_ == 0)
                tell_change(true); // the job's caller may be waiting
            continue;
        }
        if (until_stopped ? stopping_ : unfinished_ == 0)
            return;
        ++waiting_;
        count_idle();
        wait_for_change(guard);
        --waiting_;
        count_idle();
    }
}

void work_queue::tell_change(bool everyone) {
    changes_.fetch_add(1, std::memory_order_release);
    if (everyone)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void work_queue::wait_for_change(std::unique_lock<spin_lock> &guard) {
    const std::uint64_t seen = changes_.load(std::memory_order_relaxed);
    guard.unlock();
    const auto until = std::chrono::steady_clock::now() + watch_time;
    bool changed = false;
    while (!changed && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < watches_per_look && !changed; ++i) {
            watch_pause();
            changed = changes_.load(std::memory_order_acquire) != seen;
        }
    }
    guard.lock();
    // A change made while the lock was let go is seen here, under it.
    if (changes_.load(std::memory_order_relaxed) == seen)
        changed_.wait(guard);
}

void work_queue::helper(unsigned thread) {
    std::unique_lock<spin_lock> guard(lock_);
    take_work(guard, thread, true);
}
