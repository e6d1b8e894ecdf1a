// The pool under the patterns its users rely on: every task runs once, the fault reported is the
// one of the task handed out first, and waits nested inside tasks finish with no workers, one
// worker or several.
#include "threads/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "threads/busy_worker.h"

namespace orvel {
namespace {

struct ETaskFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr std::int32_t WorkerCounts[] = {0, 1, 3};

TEST(ThreadPool, StartsTheWorkersAskedFor) {
    for (const std::int32_t workers : {0, 1, 4}) {
        const TThreadPool pool(workers);
        EXPECT_EQ(pool.Workers(), workers);
    }
    const TThreadPool none(-2);
    EXPECT_EQ(none.Workers(), 0);
}

TEST(ThreadPool, EveryTaskRunsOnce) {
    for (const std::int32_t workers : WorkerCounts) {
        SCOPED_TRACE(workers);
        TThreadPool pool(workers);
        constexpr std::int32_t Count = 500;
        std::vector<std::atomic<int>> runs(Count);
        RunTasks(pool, Count, [&](std::int32_t i) { runs[static_cast<std::size_t>(i)]++; });
        for (std::int32_t i = 0; i < Count; ++i) {
            EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "task " << i;
        }
        // The pool serves one batch after another.
        std::atomic<int> second{0};
        RunTasks(pool, 7, [&](std::int32_t) { second++; });
        EXPECT_EQ(second.load(), 7);
    }
}

TEST(ThreadPool, WithoutWorkersTheCallerRunsTasksInOrder) {
    TThreadPool pool(0);
    std::vector<std::int32_t> order;
    const std::thread::id caller = std::this_thread::get_id();
    RunTasks(pool, 5, [&](std::int32_t i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(i);
    });
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
}

TEST(ThreadPool, TheFaultOfTheFirstTaskHandedOutIsRethrown) {
    for (const std::int32_t workers : WorkerCounts) {
        SCOPED_TRACE(workers);
        TThreadPool pool(workers);
        std::atomic<int> runs{0};
        std::string message;
        try {
            RunTasks(pool, 40, [&](std::int32_t i) {
                runs++;
                // A later task may fail sooner: the earlier one's fault is still the one seen.
                if (i == 30) {
                    throw ETaskFault("task 30");
                }
                if (i == 9) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    throw ETaskFault("task 9");
                }
            });
        } catch (const ETaskFault& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "task 9");
        // A fault stops nothing: the others ran, and the group waited for them.
        EXPECT_EQ(runs.load(), 40);
        // The pool is still sound afterwards.
        std::atomic<int> after{0};
        RunTasks(pool, 3, [&](std::int32_t) { after++; });
        EXPECT_EQ(after.load(), 3);
    }
}

TEST(ThreadPool, WaitRethrowsOnceAndTheGroupCanGoOn) {
    TThreadPool pool(1);
    TTaskGroup group(pool);
    group.Run([] { throw ETaskFault("once"); });
    EXPECT_THROW(group.Wait(), ETaskFault);
    std::atomic<int> runs{0};
    group.Run([&] { runs++; });
    EXPECT_NO_THROW(group.Wait());
    EXPECT_EQ(runs.load(), 1);
}

// Each task of the outer batch waits on a batch of its own, two levels deep, as a render that
// loads or filters inside a task would: with every worker busy waiting, the waiting threads run
// the inner tasks themselves.
TEST(ThreadPool, NestedWaitsFinish) {
    for (const std::int32_t workers : WorkerCounts) {
        SCOPED_TRACE(workers);
        TThreadPool pool(workers);
        std::atomic<int> leaves{0};
        RunTasks(pool, 8, [&](std::int32_t) {
            RunTasks(pool, 6,
                     [&](std::int32_t) { RunTasks(pool, 4, [&](std::int32_t) { leaves++; }); });
        });
        EXPECT_EQ(leaves.load(), 8 * 6 * 4);
    }
}

// A task that hands out more tasks of its own group, and a waiter that is idle while they run.
TEST(ThreadPool, TasksMayAddToTheirOwnGroup) {
    for (const std::int32_t workers : WorkerCounts) {
        SCOPED_TRACE(workers);
        TThreadPool pool(workers);
        TTaskGroup group(pool);
        std::atomic<int> runs{0};
        std::function<void(int)> spawn = [&](int depth) {
            runs++;
            if (depth < 6) {
                group.Run([&spawn, depth] { spawn(depth + 1); });
                group.Run([&spawn, depth] { spawn(depth + 1); });
            }
        };
        group.Run([&] { spawn(0); });
        group.Wait();
        EXPECT_EQ(runs.load(), 127);  // a full binary tree of depth 6
    }
}

// A task blocked on another task of its batch: the second must reach a thread even when the
// first occupies the only worker, because the waiter takes what no worker has taken.
TEST(ThreadPool, ATaskMayWaitForASiblingThatIsQueued) {
    for (const std::int32_t workers : {1, 2}) {
        SCOPED_TRACE(workers);
        TThreadPool pool(workers);
        std::atomic<bool> released{false};
        TTaskGroup group(pool);
        group.Run([&] {
            while (!released.load()) {
                std::this_thread::yield();
            }
        });
        group.Run([&] { released = true; });
        group.Wait();
        EXPECT_TRUE(released.load());
    }
}

// A task handed to an idle worker runs even while the caller blocks on it; with no worker idle,
// nothing is queued and the caller does the work itself.
TEST(ThreadPool, RunOnIdleWorkerOnlyWhenOneIsFree) {
    TThreadPool none(0);
    TTaskGroup alone(none);
    EXPECT_FALSE(alone.RunOnIdleWorker([] { ADD_FAILURE() << "queued without a worker"; }));
    alone.Wait();

    TThreadPool pool(1);
    test::TBusyWorker busy(pool);
    ASSERT_TRUE(busy.Taken());
    TTaskGroup second(pool);
    EXPECT_FALSE(second.RunOnIdleWorker([] { ADD_FAILURE() << "queued behind a busy worker"; }));
    second.Wait();
    busy.Release();
    // Idle again once the task is done.
    TTaskGroup third(pool);
    std::atomic<bool> ran{false};
    EXPECT_TRUE(third.RunOnIdleWorker([&] { ran = true; }));
    third.Wait();
    EXPECT_TRUE(ran.load());
}

TEST(ThreadPool, DestructionJoinsTheWorkersAndAGroupWaitsWhenLeft) {
    std::atomic<int> finished{0};
    {
        TThreadPool pool(3);
        {
            TTaskGroup group(pool);
            for (int i = 0; i < 6; ++i) {
                group.Run([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    finished++;
                });
            }
            // Left without Wait, as on an exception: the destructor waits, faults dropped.
            group.Run([] { throw ETaskFault("dropped"); });
        }
        EXPECT_EQ(finished.load(), 6);
    }
    // A pool that never ran anything joins as well.
    { const TThreadPool idle(4); }
    SUCCEED();
}

}  // namespace
}  // namespace orvel
