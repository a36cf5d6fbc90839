// The work queue of work_queue.h: its threads, the one job they share, and
// the slots through which a thread hands a range to one that waits.
#include "platform/work_queue.h"

#include <exception>
#include <new>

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
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    helpers_.clear();
}

bool work_queue::try_share(const item &work) {
    std::lock_guard<std::mutex> guard(lock_);
    // Each waiting thread takes one item; more would wait for a busy one.
    if (waiting_ <= shared_count_)
        return false;
    shared_[shared_count_++] = work;
    count_idle();
    changed_.notify_one();
    return true;
}

void work_queue::run_job(std::size_t count, const item *items, call_type call, void *body) {
    std::unique_lock<std::mutex> guard(lock_);
    call_ = call;
    body_ = body;
    items_ = items;
    next_ = 0;
    count_ = count;
    if (count > 1)
        changed_.notify_all();
    take_work(guard, 0, false);
    call_ = nullptr;
    body_ = nullptr;
    items_ = nullptr;
}

void work_queue::take_work(std::unique_lock<std::mutex> &guard, unsigned thread,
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
                changed_.notify_all(); // the job's caller may be waiting
            continue;
        }
        if (until_stopped ? stopping_ : unfinished_ == 0)
            return;
        ++waiting_;
        count_idle();
        changed_.wait(guard);
        --waiting_;
        count_idle();
    }
}

void work_queue::helper(unsigned thread) {
    std::unique_lock<std::mutex> guard(lock_);
    take_work(guard, thread, true);
}
