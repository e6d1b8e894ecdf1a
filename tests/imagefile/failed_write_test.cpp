// A write that fails after the target file is open: the process may make files of at most a few
// kilobytes, so the picture's bytes stop part way. However the writer treats the file name
// meanwhile, afterwards no file under that name holds part of the new picture (an earlier file
// is either gone or whole) and nothing else is left in the folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagefile/file_writer.h"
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

// A file given piece by piece: bytes in order whatever the pieces' sizes, and a writer that gives
// up or fails, early or after megabytes went to the file, leaves the earlier file as it was and
// nothing else.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    }
    return bytes;
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(StreamedWrite, PiecesOfEverySizeMakeTheFile) {
    TScratchDir dir;
    const std::string target = dir.File("big.bin");
    // Small pieces, pieces that cross the buffer's megabyte, and one larger than it.
    const std::vector<std::uint8_t> bytes = Pattern(5u << 20);
    const std::size_t sizes[] = {1, 7, 4096, 1000003, 3, (2u << 20) + 5};
    EXPECT_TRUE(WriteFileAtomically(target, [&](TFileSink& sink) {
        std::size_t at = 0;
        for (std::size_t i = 0; at < bytes.size(); ++i) {
            const std::size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - at);
            sink.Write(std::span(bytes).subspan(at, n));
            at += n;
        }
        return true;
    }));
    EXPECT_EQ(ReadBytes(target), bytes);
    EXPECT_EQ(FilesIn(dir.File("")), std::vector<std::string>{"big.bin"});
}

struct TGiveUpCase {
    const char* label;
    std::size_t written;  // bytes given before giving up
    bool throws;          // gives up by throwing instead of returning false
};

class StreamedWriteGivesUp : public testing::TestWithParam<TGiveUpCase> {};

TEST_P(StreamedWriteGivesUp, KeepsTheEarlierFileAndLeavesNothingElse) {
    const TGiveUpCase& c = GetParam();
    TScratchDir dir;
    const std::string target = dir.File("sky.bmp");
    const std::vector<std::uint8_t> earlier = {'o', 'l', 'd'};
    WriteBytes(target, earlier);
    const std::vector<std::uint8_t> bytes = Pattern(c.written);
    const auto produce = [&](TFileSink& sink) {
        sink.Write(bytes);
        if (c.throws) {
            throw std::runtime_error("the encoder failed");
        }
        return false;
    };
    if (c.throws) {
        EXPECT_THROW(WriteFileAtomically(target, produce), std::runtime_error);
    } else {
        EXPECT_FALSE(WriteFileAtomically(target, produce));
    }
    EXPECT_EQ(ReadBytes(target), earlier);
    EXPECT_EQ(FilesIn(dir.File("")), std::vector<std::string>{"sky.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, StreamedWriteGivesUp,
    testing::Values(TGiveUpCase{"FalseBeforeTheFileIsMade", 100, false},
                    TGiveUpCase{"FalseAfterMegabytesWereWritten", 3u << 20, false},
                    TGiveUpCase{"ThrowsBeforeTheFileIsMade", 100, true},
                    TGiveUpCase{"ThrowsAfterMegabytesWereWritten", 3u << 20, true}),
    [](const auto& test) { return std::string(test.param.label); });

// A streamed BMP or TGA is the file the in-memory writer makes, byte for byte, for each pixel
// format the writer stores (rows bottom-up, BMP rows padded to four bytes, TGA's footer).
TEST(StreamedWrite, BmpAndTgaFilesAreTheEncodedFiles) {
    TScratchDir dir;
    for (const char* extension : {"bmp", "tga"}) {
        const TFileFormat* writer = FindFormatByExtension(extension);
        ASSERT_NE(writer, nullptr);
        ASSERT_NE(writer->stream, nullptr);
        for (const TImageFormat format :
             {TImageFormat::ifR8G8B8, TImageFormat::ifA8R8G8B8, TImageFormat::ifGray8}) {
            SCOPED_TRACE(std::string(extension) + " " + VyFormatName(format));
            const TImageData image = PatternImage(37, 5, format);
            const std::string target = dir.File(std::string("p.") + extension);
            ASSERT_TRUE(SaveImageToFile(target, image));
            std::vector<std::uint8_t> encoded;
            ASSERT_TRUE(writer->save(image, encoded));
            EXPECT_EQ(ReadBytes(target), encoded);
            TImageData back;
            ASSERT_TRUE(LoadImageFromFile(target, back));
            EXPECT_EQ(back.Bits, image.Bits);
        }
    }
}

}  // namespace
}  // namespace orvel
