/*
 * Checks RenderRows, which takes a row count, a thread pool, a callback that renders one row and a
 * callback that reports a finished row. Each test repeats for every entry of ThreadCounts, with a
 * pool built from that count minus one. Rows must each be rendered once and reported in ascending
 * order, each after its own render. When rows throw, the lowest faulting row's exception must
 * leave RenderRows and reports must stop just before that row.
 */
#include "output/row_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvel {
namespace {

struct ERowFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A count of 1 builds the pool with zero, and 3 and 8 split the 97 and 64 rows unevenly.
constexpr std::int32_t ThreadCounts[] = {1, 2, 3, 8};

TEST(RenderRows, EveryRowOnceAndProgressInOrder) {
    for (const std::int32_t threads : ThreadCounts) {
        SCOPED_TRACE(threads);
        constexpr std::int32_t Height = 97;
        // Atomic counters, because the render callback may run on several threads at once.
        std::vector<std::atomic<int>> rendered(Height);
        std::vector<std::int32_t> reported;
        TThreadPool pool(threads - 1);
        RenderRows(
            Height, pool, [&](std::int32_t y) { rendered[static_cast<std::size_t>(y)]++; },
            [&](std::int32_t y) {
                // Reported only once its row has finished.
                EXPECT_EQ(rendered[static_cast<std::size_t>(y)].load(), 1);
                reported.push_back(y);
            });
        for (std::int32_t y = 0; y < Height; ++y) {
            EXPECT_EQ(rendered[static_cast<std::size_t>(y)].load(), 1) << "row " << y;
        }
        ASSERT_EQ(reported.size(), static_cast<std::size_t>(Height));
        for (std::int32_t y = 0; y < Height; ++y) {
            EXPECT_EQ(reported[static_cast<std::size_t>(y)], y);
        }
    }
}

TEST(RenderRows, TheFirstFaultInRowOrderEndsTheRender) {
    for (const std::int32_t threads : ThreadCounts) {
        SCOPED_TRACE(threads);
        constexpr std::int32_t Height = 64;
        std::vector<std::int32_t> reported;
        std::string message;
        TThreadPool pool(threads - 1);
        try {
            RenderRows(
                Height, pool,
                [&](std::int32_t y) {
                    // Rows 21 and 40 may throw before row 20 on other threads, yet row 20's
                    // exception is the one expected.
                    if (y == 20 || y == 21 || y == 40) {
                        throw ERowFault("row " + std::to_string(y));
                    }
                },
                [&](std::int32_t y) { reported.push_back(y); });
        } catch (const ERowFault& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "row 20");
        // Every row before the fault is reported, in order, and none after it.
        ASSERT_EQ(reported.size(), 20u);
        for (std::int32_t y = 0; y < 20; ++y) {
            EXPECT_EQ(reported[static_cast<std::size_t>(y)], y);
        }
    }
}

}  // namespace
}  // namespace orvel
