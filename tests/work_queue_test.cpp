// The work queue alone: every part and every shared item done once, before
// the job returns, on the thread numbers the queue names.
#include "platform/work_queue.h"
#include "thread_counts.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(work_queue, for_each_calls_every_part_once_in_job_after_job) {
    // Jobs straight after each other find the threads watching for work;
    // after a pause longer than they watch, the threads are asleep.
    using std::chrono::milliseconds;
    for (unsigned threads : test::thread_counts) {
        work_queue queue(threads);
        ASSERT_EQ(queue.threads(), threads);
        for (auto [count, pause] : {std::pair{0u, milliseconds(0)},
                                    {1u, milliseconds(0)},
                                    {7u, milliseconds(0)},
                                    {5000u, milliseconds(0)},
                                    {7u, milliseconds(2)},
                                    {5000u, milliseconds(2)}}) {
            std::this_thread::sleep_for(pause);
            std::vector<std::atomic<int>> calls(count);
            std::atomic<bool> bad_thread = false;
            queue.for_each(count, [&](std::size_t part, unsigned thread) {
                calls[part].fetch_add(1);
                if (thread >= threads)
                    bad_thread = true;
            });
            for (std::size_t part = 0; part < count; ++part)
                ASSERT_EQ(calls[part].load(), 1) << threads << " threads, part " << part;
            EXPECT_FALSE(bad_thread);
        }
    }
}

/// Splits slots first to last in halves down to single slots, handing one
/// half to a waiting thread where it can; counts each slot reached.
void split(work_queue &queue, const work_queue::item &work, std::vector<std::atomic<int>> &seen) {
    work_queue::item rest = work;
    while (rest.first < rest.last) {
        std::int32_t middle = rest.first + (rest.last - rest.first) / 2;
        work_queue::item upper{middle + 1, rest.last, rest.tag + 1};
        if (!queue.try_share(upper))
            split(queue, upper, seen);
        rest.last = middle;
    }
    seen[static_cast<std::size_t>(rest.first)].fetch_add(1);
}

TEST(work_queue, run_finishes_every_item_and_all_shared_work_before_it_returns) {
    const std::int32_t slots = 20000;
    // One item, and items of very different sizes.
    const std::vector<std::vector<work_queue::item>> jobs = {
        {{0, slots - 1, 0}},
        {{0, 9, 0}, {10, 14999, 0}, {15000, 15000, 0}, {15001, slots - 1, 0}},
    };
    for (unsigned threads : test::thread_counts) {
        work_queue queue(threads);
        for (const auto &items : jobs) {
            std::vector<std::atomic<int>> seen(slots);
            queue.run(items.data(), items.size(),
                      [&](const work_queue::item &work, unsigned) { split(queue, work, seen); });
            for (std::int32_t slot = 0; slot < slots; ++slot)
                ASSERT_EQ(seen[static_cast<std::size_t>(slot)].load(), 1)
                    << threads << " threads, slot " << slot;
        }
    }
}

TEST(work_queue, shared_work_runs_on_another_thread_while_the_sharer_goes_on) {
    for (unsigned threads : test::thread_counts) {
        work_queue queue(threads);
        std::atomic<bool> shared_done = false;
        std::atomic<unsigned> shared_thread = 0;
        bool ever_shared = false;
        const work_queue::item first{0, 0, 0};
        queue.run(&first, 1, [&](const work_queue::item &work, unsigned thread) {
            if (work.tag == 1) {
                shared_thread = thread;
                shared_done = true;
                return;
            }
            // Other threads may still be starting: ask until one waits. A
            // thread seen idle takes the work, as this is its only sharer.
            for (int attempt = 0; !ever_shared && (threads > 1 || attempt < 100); ++attempt) {
                bool idle = queue.has_idle();
                ever_shared = queue.try_share(work_queue::item{0, 0, 1});
                if (idle) {
                    EXPECT_TRUE(ever_shared) << threads << " threads";
                }
                if (!ever_shared)
                    std::this_thread::yield();
            }
            // Given away, it is done by another thread while this one waits.
            while (ever_shared && !shared_done)
                std::this_thread::yield();
        });
        if (threads == 1) {
            EXPECT_FALSE(ever_shared) << "nobody waits for work";
            EXPECT_FALSE(queue.has_idle());
        } else {
            ASSERT_TRUE(ever_shared) << threads << " threads";
            EXPECT_NE(shared_thread.load(), 0u);
        }
    }
}

} // namespace
