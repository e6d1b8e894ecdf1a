// How an output's rows go to threads: rows are handed out in order to the calling thread and
// the workers of the program's pool, and progress is reported for every row in order, as in a
// one-thread run. The first fault in row order ends the render and is rethrown.
#pragma once

#include <cstdint>
#include <functional>

#include "threads/thread_pool.h"

namespace orvel {

// Calls render_row(y) exactly once for each row 0 .. height - 1 and progress(y) for each
// finished row in increasing order, on the calling thread. When rows fault, the fault of the
// lowest such row is rethrown once every row below it has finished and been reported; rows after
// it may not be rendered. Workers the system refused to start, or busy with other work, are
// simply not used.
void RenderRows(std::int32_t height, TThreadPool& pool,
                const std::function<void(std::int32_t)>& render_row,
                const std::function<void(std::int32_t)>& progress);

}  // namespace orvel
