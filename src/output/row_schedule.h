// How an output's rows go to threads: rows are handed out in order to the calling thread and
// up to threads - 1 helpers, and progress is reported for every row in order, as in a
// one-thread run. The first fault in row order ends the render and is rethrown.
#pragma once

#include <cstdint>
#include <functional>

namespace orvel {

// Calls render_row(y) exactly once for each row 0 .. height - 1 and progress(y) for each
// finished row in increasing order, on the calling thread. When rows fault, the fault of the
// lowest such row is rethrown once every row below it has finished and been reported; rows after
// it may not be rendered. A helper the system refuses to start is simply not used.
void RenderRows(std::int32_t height, std::int32_t threads,
                const std::function<void(std::int32_t)>& render_row,
                const std::function<void(std::int32_t)>& progress);

}  // namespace orvel
