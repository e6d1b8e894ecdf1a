// Keeps one worker of a pool busy, for tests of what happens while no worker is idle.
#pragma once

#include <atomic>
#include <thread>

#include "threads/thread_pool.h"

namespace orvel::test {

class TBusyWorker {
public:
    // Hands a waiting task to an idle worker, if there is one, and returns once it has started.
    explicit TBusyWorker(TThreadPool& pool) : group_(pool) {
        taken_ = group_.RunOnIdleWorker([this] {
            started_ = true;
            while (!release_.load()) {
                std::this_thread::yield();
            }
        });
        while (taken_ && !started_.load()) {
            std::this_thread::yield();
        }
    }
    ~TBusyWorker() { Release(); }
    TBusyWorker(const TBusyWorker&) = delete;
    TBusyWorker& operator=(const TBusyWorker&) = delete;

    // Whether a worker took the task.
    bool Taken() const { return taken_; }
    // Lets the task end and waits for it.
    void Release() {
        release_ = true;
        group_.Wait();
    }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> release_{false};
    bool taken_ = false;
    TTaskGroup group_;
};

}  // namespace orvel::test
