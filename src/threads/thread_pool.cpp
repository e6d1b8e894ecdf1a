#include "threads/thread_pool.h"

#include <algorithm>
#include <system_error>

namespace orvel {

TThreadPool::TThreadPool(std::int32_t workers) {
    threads_.reserve(static_cast<std::size_t>(std::max(workers, 0)));
    for (std::int32_t i = 0; i < workers; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // the work is shared among the threads there are
        }
    }
    // Returns with every worker waiting, so that RunOnIdleWorker finds them from the start.
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return idle_ == threads_.size(); });
}

TThreadPool::~TThreadPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void TThreadPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Only the constructor waits on this, and only while workers start: threads_ may be
        // growing then, so the count is compared there, under the lock.
        ++idle_;
        started_.notify_all();
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) {
            return;
        }
        TTaskGroup* group = queue_.front();
        queue_.pop_front();
        group->RunOldest(lock);
    }
}

TTaskGroup::~TTaskGroup() {
    std::unique_lock lock(pool_.mutex_);
    Drain(lock);
}

void TTaskGroup::Queue(std::function<void()> task) {
    tasks_.push_back(TQueued{handed_out_, std::move(task)});
    try {
        pool_.queue_.push_back(this);
    } catch (...) {
        tasks_.pop_back();  // the two queues stay in step
        throw;
    }
    ++handed_out_;
}

void TTaskGroup::Run(std::function<void()> task) {
    {
        const std::lock_guard lock(pool_.mutex_);
        Queue(std::move(task));
    }
    pool_.queued_.notify_one();
    // A waiter of this group may be idle, waiting for running tasks: this one is for it too.
    changed_.notify_all();
}

bool TTaskGroup::RunOnIdleWorker(std::function<void()> task) {
    {
        const std::lock_guard lock(pool_.mutex_);
        // Every task queued already takes one idle worker, oldest first; this one needs another.
        if (pool_.idle_ <= pool_.queue_.size()) {
            return false;
        }
        Queue(std::move(task));
    }
    pool_.queued_.notify_one();
    changed_.notify_all();
    return true;
}

void TTaskGroup::RunOldest(std::unique_lock<std::mutex>& lock) {
    TQueued queued = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    std::exception_ptr fault;
    try {
        queued.task();
    } catch (...) {
        fault = std::current_exception();
    }
    // The task's captures are released before the waiter can leave and end their lifetime.
    queued.task = nullptr;
    lock.lock();
    if (fault && (!fault_ || queued.order < fault_order_)) {
        fault_ = std::move(fault);
        fault_order_ = queued.order;
    }
    --running_;
    if (running_ == 0 && tasks_.empty()) {
        changed_.notify_all();
    }
}

void TTaskGroup::Drain(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (!tasks_.empty()) {
            // Taken here rather than by a worker: its entry in the pool's queue goes with it.
            const auto entry = std::find(pool_.queue_.begin(), pool_.queue_.end(), this);
            pool_.queue_.erase(entry);
            RunOldest(lock);
        } else if (running_ == 0) {
            return;
        } else {
            changed_.wait(lock);
        }
    }
}

void TTaskGroup::Wait() {
    std::unique_lock lock(pool_.mutex_);
    Drain(lock);
    if (fault_) {
        std::exception_ptr fault = std::move(fault_);
        fault_ = nullptr;
        std::rethrow_exception(fault);
    }
}

void RunTasks(TThreadPool& pool, std::int32_t count,
              const std::function<void(std::int32_t)>& task) {
    TTaskGroup group(pool);
    for (std::int32_t i = 0; i < count; ++i) {
        group.Run([&task, i] { task(i); });
    }
    group.Wait();
}

}  // namespace orvel
