// A write that fails after the target file is open: the process may make files of at most a few
// kilobytes, so the picture's bytes stop part way. However the writer treats the file name
// meanwhile, afterwards no file under that name holds part of the new picture (an earlier file
// is either gone or whole) and nothing else is left in the folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "imagefile/test_pictures.h"

namespace orvel {
namespace {

using testing_pictures::PatternImage;
using testing_pictures::ReadBytes;
using testing_pictures::TScratchDir;
using testing_pictures::WriteBytes;

// While it lives, files of this process cannot grow past `limit` bytes, and a write past it
// fails with an error instead of ending the process.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t limit) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ok_ = ok_ && previous_handler_ != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        if (previous_handler_ != SIG_ERR) {
            std::signal(SIGXFSZ, previous_handler_);
        }
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_ERR;
    bool ok_ = false;
};

struct TFailedWriteCase {
    const char* label;
    const char* earlier;  // the content of a file already under the target name, or nullptr
};

void PrintTo(const TFailedWriteCase& c, std::ostream* os) {
    *os << c.label;
}

const TFailedWriteCase FailedWriteCases[] = {
    {"NoEarlierFile", nullptr},
    {"EarlierFileOfTheSameName", "an earlier picture"},
};

class FailedWriteTest : public testing::TestWithParam<TFailedWriteCase> {};

TEST_P(FailedWriteTest, LeavesNoPartialFileAndNoStrayFile) {
    const TFailedWriteCase& c = GetParam();
    TScratchDir dir;
    const std::string target = dir.File("sky.tga");
    const std::vector<std::uint8_t> earlier =
        c.earlier != nullptr
            ? std::vector<std::uint8_t>(c.earlier, c.earlier + std::strlen(c.earlier))
            : std::vector<std::uint8_t>{};
    if (c.earlier != nullptr) {
        WriteBytes(target, earlier);
    }
    // 12 kB of pixels against a limit of 4 kB: the file opens, then a write fails.
    const TImageData image = PatternImage(64, 64, TImageFormat::ifR8G8B8);
    // Either answer reports the failure: false, or the library's error.
    bool saved = false;
    {
        const TFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.Ok());
        try {
            saved = SaveImageToFile(target, image);
        } catch (const EImagingError&) {
            saved = false;
        }
    }
    EXPECT_FALSE(saved);
    std::vector<std::string> left;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    if (std::filesystem::exists(target)) {
        ASSERT_NE(c.earlier, nullptr) << "a file appeared under the target name";
        EXPECT_EQ(ReadBytes(target), earlier) << "the earlier file was changed";
        EXPECT_EQ(left, std::vector<std::string>{"sky.tga"});
    } else {
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, FailedWriteTest, testing::ValuesIn(FailedWriteCases),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace orvel
