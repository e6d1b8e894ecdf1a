#include "output/row_schedule.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel {

namespace {

// Rows handed out to the rendering threads in order, and what became of each.
class TRowSchedule {
public:
    explicit TRowSchedule(std::int32_t height)
        : height_(height),
          finished_(static_cast<std::size_t>(height), 0),
          faults_(static_cast<std::size_t>(height)) {}

    // The next row to render, or -1 when none is left or a fault stopped the hand-out.
    std::int32_t Claim() {
        if (stopped_.load(std::memory_order_relaxed)) {
            return -1;
        }
        const std::int32_t y = next_.fetch_add(1, std::memory_order_relaxed);
        return y < height_ ? y : -1;
    }

    // Rows below a faulting row were all handed out before it and still finish, so the first
    // fault in row-major order is always found; rows after it are not started.
    void Finish(std::int32_t y, std::exception_ptr fault) {
        {
            const std::lock_guard lock(mutex_);
            finished_[static_cast<std::size_t>(y)] = 1;
            faults_[static_cast<std::size_t>(y)] = std::move(fault);
            if (faults_[static_cast<std::size_t>(y)]) {
                stopped_.store(true, std::memory_order_relaxed);
            }
        }
        changed_.notify_all();
    }

    // Whether row y has finished; waits for it when `wait` is set. A row that faulted rethrows
    // its fault.
    bool Finished(std::int32_t y, bool wait) {
        std::unique_lock lock(mutex_);
        if (wait) {
            changed_.wait(lock, [&] { return finished_[static_cast<std::size_t>(y)] != 0; });
        } else if (finished_[static_cast<std::size_t>(y)] == 0) {
            return false;
        }
        if (std::exception_ptr fault = faults_[static_cast<std::size_t>(y)]) {
            std::rethrow_exception(fault);
        }
        return true;
    }

    // Lets the threads run out: no row is handed out any more.
    void Stop() { stopped_.store(true, std::memory_order_relaxed); }

private:
    const std::int32_t height_;
    std::atomic<std::int32_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> finished_;
    std::vector<std::exception_ptr> faults_;
};

// Stops the hand-out on every way out of the render loop, so that helpers still queued or
// running finish at once; the task group, destroyed after it, then waits for them.
class TStopOnExit {
public:
    explicit TStopOnExit(TRowSchedule& schedule) : schedule_(schedule) {}
    ~TStopOnExit() { schedule_.Stop(); }
    TStopOnExit(const TStopOnExit&) = delete;
    TStopOnExit& operator=(const TStopOnExit&) = delete;

private:
    TRowSchedule& schedule_;
};

}  // namespace

void RenderRows(std::int32_t height, TThreadPool& pool,
                const std::function<void(std::int32_t)>& render_row,
                const std::function<void(std::int32_t)>& progress) {
    const std::int32_t helpers = std::min(pool.Workers(), height - 1);
    if (helpers <= 0) {
        for (std::int32_t y = 0; y < height; ++y) {
            render_row(y);
            progress(y);
        }
        return;
    }
    // The calling thread renders rows too and, between them, reports every row finished in
    // order, so progress advances exactly as in a one-thread run. It waits only for rows a
    // helper has claimed, and a claimed row is being rendered, so a helper task that no worker
    // takes up in time costs nothing but its share of the rows.
    TRowSchedule schedule(height);
    const auto render = [&](std::int32_t y) {
        std::exception_ptr fault;
        try {
            render_row(y);
        } catch (...) {
            fault = std::current_exception();
        }
        schedule.Finish(y, std::move(fault));
    };
    TTaskGroup group(pool);
    const TStopOnExit stop(schedule);
    for (std::int32_t i = 0; i < helpers; ++i) {
        group.Run([&] {
            for (std::int32_t y = schedule.Claim(); y >= 0; y = schedule.Claim()) {
                render(y);
            }
        });
    }
    std::int32_t reported = 0;
    for (std::int32_t y = schedule.Claim(); y >= 0; y = schedule.Claim()) {
        render(y);
        while (reported < height && schedule.Finished(reported, false)) {
            progress(reported++);
        }
    }
    while (reported < height) {
        schedule.Finished(reported, true);
        progress(reported++);
    }
    group.Wait();  // the helpers catch every fault: nothing is rethrown here
}

}  // namespace orvel
