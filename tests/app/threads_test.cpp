// The [project] threads key: how many threads render, and the one report line it writes when
// given.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>

#include "app/orvel.h"

namespace orvel {
namespace {

// Each case gives the key's text or no key, the expected thread count (0 standing for the clamped
// hardware count) and the exact log tail expected after the supersampling line.
struct TThreadsCase {
    const char* label;
    const char* value;     // nullptr: key absent
    std::int32_t threads;  // 0: every hardware thread
    const char* line;      // the report line after the supersampling line; "" for none
};

// Zero, negative and non-numeric values fall back to all cores and say so; a value above
// MaxThreads is clamped to MaxThreads, and the TooMany line only matches if that limit prints as
// 256.
const TThreadsCase ThreadsCases[] = {
    {"AbsentMeansAllCoresSilently", nullptr, 0, ""},
    {"One", "1", 1, "Threads 1\n"},
    {"Several", "12", 12, "Threads 12\n"},
    {"Zero", "0", 0, "[project]:threads has invalid value 0, using all cores\n"},
    {"Negative", "-3", 0, "[project]:threads has invalid value -3, using all cores\n"},
    {"NotANumber", "many", 0, "[project]:threads has invalid value many, using all cores\n"},
    {"TooMany", "100000", MaxThreads,
     "[project]:threads has invalid value 100000, clamping to 256\n"},
};

class ThreadsTest : public testing::TestWithParam<TThreadsCase> {};

TEST_P(ThreadsTest, ReadAndReported) {
    const TThreadsCase& c = GetParam();
    std::ostringstream out;
    std::string text = "[project]\n";
    if (c.value != nullptr) {
        text += std::string("threads=") + c.value + "\n";
    }
    const auto orvel = TOrvel::FromText(text, out, false);
    // hardware_concurrency may report 0, so the expected core count is clamped to at least 1 and
    // at most MaxThreads: 0 gives 1, and a count above the limit gives MaxThreads.
    const std::int32_t cores = static_cast<std::int32_t>(
        std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(MaxThreads)));
    EXPECT_EQ(orvel->threads, c.threads == 0 ? cores : c.threads);
    const std::string log = out.str();
    const std::string after = "No supersampling\n";
    // Only the text after "No supersampling\n" is compared, so the threads line must be the last
    // thing written; an absent key expects that tail to be empty.
    const std::size_t at = log.find(after);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at + after.size()), c.line);
}

// Each instance is named by its label, for example Project/ThreadsTest.ReadAndReported/Zero.
INSTANTIATE_TEST_SUITE_P(Project, ThreadsTest, testing::ValuesIn(ThreadsCases),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace orvel
