// The program's worker threads: one TThreadPool per run, started once and joined when it goes,
// and TTaskGroup, through which a caller hands it a batch of tasks and waits for them. The
// waiting thread runs its group's tasks that no worker has taken yet, so a pool without workers
// runs everything on the caller, and a task may wait on tasks it handed out without deadlock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvel {

class TTaskGroup;

class TThreadPool {
public:
    // Starts up to `workers` threads, and returns once all wait for tasks; when the system
    // refuses one, the pool keeps those it has.
    explicit TThreadPool(std::int32_t workers);
    // Joins every worker. Every group of this pool must be gone by then.
    ~TThreadPool();
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    // The worker threads running, not counting the threads that wait on groups.
    std::int32_t Workers() const { return static_cast<std::int32_t>(threads_.size()); }

private:
    friend class TTaskGroup;
    void Work();

    // Guards everything below and every group's queue and counters: one lock keeps the pool's
    // queue and the groups' queues in step.
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable started_;  // the constructor waits until every worker is idle
    // One entry per task waiting in a group, oldest first: the group to take it from.
    std::deque<TTaskGroup*> queue_;
    bool stopping_ = false;
    // Workers waiting for a task; each entry of queue_ is bound to take one of them.
    std::size_t idle_ = 0;
    std::vector<std::thread> threads_;
};

// A batch of tasks on one pool. Lives on the stack of the thread that waits for it, and must not
// outlive its pool.
class TTaskGroup {
public:
    explicit TTaskGroup(TThreadPool& pool) : pool_(pool) {}
    // Waits for every task handed out, as Wait does, but drops their faults: it runs while
    // another exception unwinds, and the tasks use what the caller's frame holds.
    ~TTaskGroup();
    TTaskGroup(const TTaskGroup&) = delete;
    TTaskGroup& operator=(const TTaskGroup&) = delete;

    // Queues `task` for a worker or for the waiting thread, whichever comes first. Tasks of the
    // group may themselves call Run.
    void Run(std::function<void()> task);
    // Queues `task` only when a worker idle now will take it up without waiting for other work,
    // and answers whether it did: a caller may then block until the task makes progress, which
    // it must never do after Run, whose task may sit in the queue until the caller waits.
    bool RunOnIdleWorker(std::function<void()> task);
    // Returns once every task handed out has run, running those no worker has taken on the
    // calling thread meanwhile. When tasks threw, rethrows the fault of the one handed out first,
    // so the fault reported does not depend on how the threads were scheduled.
    void Wait();

private:
    friend class TThreadPool;
    struct TQueued {
        std::uint64_t order = 0;
        std::function<void()> task;
    };
    // Puts `task` in the group's queue and the pool's; the pool's mutex is held.
    void Queue(std::function<void()> task);
    // Takes the oldest queued task of the group and runs it; `lock` holds the pool's mutex on
    // entry and on return, and is released while the task runs.
    void RunOldest(std::unique_lock<std::mutex>& lock);
    // Runs and waits until nothing of the group is queued or running; the faults stay recorded.
    void Drain(std::unique_lock<std::mutex>& lock);

    TThreadPool& pool_;
    std::deque<TQueued> tasks_;
    std::int32_t running_ = 0;
    std::uint64_t handed_out_ = 0;
    std::condition_variable changed_;
    std::exception_ptr fault_;
    std::uint64_t fault_order_ = 0;
};

// Calls task(0) .. task(count - 1), each exactly once, on the pool's workers and the calling
// thread, and returns when all have finished; rethrows as TTaskGroup::Wait does.
void RunTasks(TThreadPool& pool, std::int32_t count, const std::function<void(std::int32_t)>& task);

}  // namespace orvel
