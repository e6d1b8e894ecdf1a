// Shared test main: a test that leaves a floating-point fault flag raised fails, because the
// renderer would have stopped on that fault.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>

namespace {

bool faulted = false;

class TFpFaultListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        if (raised != 0) {
            std::printf(
                "[  FAULT   ] %s.%s left a floating-point fault flag raised (%d): "
                "invalid operation, division by zero or overflow\n",
                info.test_suite_name(), info.name(), raised);
            faulted = true;
        }
        std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TFpFaultListener);
    const int result = RUN_ALL_TESTS();
    return result != 0 || faulted ? 1 : 0;
}
