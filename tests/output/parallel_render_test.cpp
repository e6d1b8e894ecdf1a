// Rendering on several threads must be indistinguishable from rendering on one: the same files
// byte for byte, the same progress reports in the same order, the same first fault, and in debug
// mode the same magenta pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "math/fpenv.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test process, removed afterwards.
class TScratch {
public:
    explicit TScratch(const std::string& name)
        : path_(fs::temp_directory_path() /
                ("orvel_parallel_" + name + "_" + std::to_string(getpid()))) {
        Empty();
    }
    ~TScratch() { fs::remove_all(path_); }
    std::string Path(const std::string& file) const { return (path_ / file).string(); }
    void Empty() const {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }

private:
    fs::path path_;
};

// Pictures with detail in every pixel, so that a pixel rendered from the wrong taps shows.
void WritePictures(const TScratch& scratch) {
    TImageData panorama;
    ASSERT_TRUE(NewImage(64, 33, TImageFormat::ifR8G8B8, panorama));
    TImageData sprite;
    ASSERT_TRUE(NewImage(24, 12, TImageFormat::ifA8R8G8B8, sprite));
    for (TImageData* picture : {&panorama, &sprite}) {
        for (std::int32_t y = 0; y < picture->Height; ++y) {
            for (std::int32_t x = 0; x < picture->Width; ++x) {
                const std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                                        static_cast<std::uint32_t>(y) * 19349663u;
                SetPixelFP(*picture, x, y,
                           {static_cast<float>(h & 0xFF) / 255, static_cast<float>(x) / 64,
                            static_cast<float>(y) / 33, static_cast<float>((h >> 8) & 0xFF) / 255});
            }
        }
    }
    ASSERT_TRUE(SaveImageToFile(scratch.Path("panorama.png"), panorama));
    ASSERT_TRUE(SaveImageToFile(scratch.Path("sprite.png"), sprite));
}

struct TRun {
    std::string transcript;       // every report line except the thread count's
    std::vector<float> progress;  // every progress report, in order
    std::map<std::string, std::string> files;
    std::string fault;  // the first fault's type and where it was detected; empty without one
};

// Renders `definition` with [project] threads = n, writing into `out` (emptied first: every run
// writes to the same folder, so the transcripts can be compared whole).
TRun Render(const std::string& definition, std::int32_t threads, const TScratch& out) {
    out.Empty();
    TRun run;
    std::ostringstream log;
    testing_support::TProgressRecorder orvel("[project]\nthreads=" + std::to_string(threads) +
                                                 "\noutput_path=" + out.Path("") + "\n" +
                                                 definition,
                                             log);
    EXPECT_EQ(orvel.threads, threads);
    try {
        orvel.Execute();
    } catch (const EOrvelFault& e) {
        run.fault = e.type + " at line " + std::to_string(e.location.line()) + " in " +
                    e.location.function_name();
        FpClear();
    }
    for (const std::string& line : testing_support::Lines(log.str())) {
        if (line.rfind("Threads ", 0) != 0) {
            run.transcript += line + "\n";
        }
    }
    run.progress = orvel.reports;
    for (const auto& entry : fs::directory_iterator(out.Path(""))) {
        std::ifstream in(entry.path(), std::ios::binary);
        run.files[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return run;
}

void ExpectSameRun(const TRun& one, const TRun& many) {
    EXPECT_EQ(one.transcript, many.transcript);
    EXPECT_EQ(one.progress, many.progress);
    EXPECT_EQ(one.fault, many.fault);
    ASSERT_EQ(one.files.size(), many.files.size());
    for (const auto& [name, bytes] : one.files) {
        SCOPED_TRACE(name);
        ASSERT_EQ(many.files.count(name), 1u);
        EXPECT_TRUE(bytes == many.files.at(name)) << "the files differ";
    }
}

TEST(ParallelRender, EveryOutputKindWritesTheSameFiles) {
    TScratch inputs("inputs");
    WritePictures(inputs);
    // Every output kind and pixel format, a flipped output, and every input kind, with a
    // panorama whose filter windows cross its seam and poles.
    const std::string definition =
        "output=pano, doom, cube, deep\n"
        "[pano]\ntype=sphere_map\nheight=21\nsphere_width=40\nflip=1\nalpha=1\n"
        "layers=moon, glow, backdrop\n"
        "[doom]\ntype=gzdoom_sky\nlayers=moon, glow, backdrop\n"
        "[cube]\ntype=q3_cube_map\nheight=17\nlayers=moon, glow, backdrop\n"
        "[deep]\ntype=sphere_map\nheight=9\nhdr=1\nlayers=moon, glow, backdrop\n"
        "[moon]\ntype=sprite\nbitmap=" +
        inputs.Path("sprite.png") +
        "\nangle=70\nyaw=-20\npitch=15\n"
        "[glow]\ntype=gradient\nstart_color=1, 0.8, 0.5, 0.7\nend_angle=60\nyaw=40\nmode=screen\n"
        "[backdrop]\ntype=sphere_map\nbitmap=" +
        inputs.Path("panorama.png") + "\nyaw=30\npitch=10\n";
    TScratch out("out");
    const TRun reference = Render(definition, 1, out);
    ASSERT_EQ(reference.fault, "");
    ASSERT_EQ(reference.files.size(), 9u);  // pano, doom, deep and six cube faces
    for (std::int32_t threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        ExpectSameRun(reference, Render(definition, threads, out));
    }
}

// Huge channels multiplied overflow while a pixel is sampled, within 90 degrees of an axis 60
// degrees below the horizon: the rows above 30 degrees of elevation render, and the fault comes
// part-way down the picture, in every row from there on.
constexpr const char* Overflowing =
    "[sky]\nheight=40\nsphere_width=30\nlayers=hot, base\n"
    "[hot]\ntype=gradient\nmode=multiply\nstart_color=1e30,1e30,1e30\nend_color=0,0,0,0\n"
    "start_angle=0\nend_angle=90\npitch=-60\n"
    "[base]\ntype=color\ncolor=1e30,0,0\n";

TEST(ParallelRender, FirstFaultInRowOrderEndsTheRun) {
    TScratch out("out");
    const TRun reference = Render(Overflowing, 1, out);
    ASSERT_NE(reference.fault.find("EOverflow"), std::string::npos) << reference.fault;
    // Rendering stopped part-way: some rows were reported, not all.
    ASSERT_GT(reference.progress.size(), 5u);
    ASSERT_NE(reference.progress.back(), 1.0f);
    EXPECT_TRUE(reference.files.empty());
    for (std::int32_t threads : {2, 5}) {
        SCOPED_TRACE(threads);
        ExpectSameRun(reference, Render(Overflowing, threads, out));
    }
}

TEST(ParallelRender, DebugModePaintsTheSamePixels) {
    const std::string definition = std::string("debug=1\n") + Overflowing;
    TScratch out("out");
    const TRun reference = Render(definition, 1, out);
    ASSERT_EQ(reference.fault, "");
    ASSERT_EQ(reference.files.size(), 1u);
    // Some pixels are painted: B, G, R = 255, 0, 255.
    ASSERT_NE(reference.files.begin()->second.find("\xff\x00\xff"), std::string::npos);
    for (std::int32_t threads : {2, 5}) {
        SCOPED_TRACE(threads);
        ExpectSameRun(reference, Render(definition, threads, out));
    }
}

}  // namespace
}  // namespace orvel
