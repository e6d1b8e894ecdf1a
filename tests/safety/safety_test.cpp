// Hostile and careless use of the real binary, each case in a child process: failed and
// interrupted writes must leave the previous file intact and no temporary behind; outputs may not
// overwrite inputs or each other; odd names and file kinds are refused; small inputs must not take
// large amounts of memory (the child's peak resident size is measured with wait4, and the bounds
// leave room for sanitizer builds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile/file_writer.h"
#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "math/cube_faces.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

constexpr std::uint64_t MiB = 1 << 20;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    const std::string text = ReadText(path);
    return {text.begin(), text.end()};
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

// A fresh, empty folder for one test.
fs::path Scratch(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("orvel_safety_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool HasTemporary(const fs::path& dir) {
    for (const std::string& name : FilesIn(dir)) {
        if (name.rfind(TemporaryPrefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

struct TLimits {
    rlim_t file_size = RLIM_INFINITY;
    rlim_t address_space = RLIM_INFINITY;
};

struct TRun {
    int exit_code = -1;      // -1 when ended by a signal
    int signal = 0;          // the signal that ended it, 0 if none
    std::uint64_t peak = 0;  // peak resident size in bytes
    std::string out;         // stdout and stderr
};

// Runs `orvelgen args` in `dir`, its console read through a pipe (a pipe is not subject to the
// file size limit). `on_output` sees the console text so far whenever more arrives and may act
// on the child (send it a signal).
TRun RunOrvelgen(const fs::path& dir, const std::vector<std::string>& args, TLimits limits = {},
                 const std::function<void(pid_t, const std::string&)>& on_output = {}) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        const rlimit fsize{limits.file_size, limits.file_size};
        const rlimit as{limits.address_space, limits.address_space};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        ::setrlimit(RLIMIT_AS, &as);
        // Freed blocks kept back by the address sanitizer would count as ours.
        ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0:allocator_may_return_null=0", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ORVEL_BINARY));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(ORVEL_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    TRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        run.out.append(buffer, static_cast<std::size_t>(n));
        if (on_output) {
            on_output(pid, run.out);
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// A small picture written through the library.
void WritePicture(const fs::path& path, std::int32_t w, std::int32_t h, TImageFormat format) {
    TImageData image;
    ASSERT_TRUE(NewImage(w, h, format, image));
    for (std::size_t i = 0; i < image.Bits.size(); ++i) {
        image.Bits[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    ASSERT_TRUE(SaveImageToFile(path.string(), image));
}

// --- 1 to 3: failed and interrupted writes ---------------------------------------------------

constexpr const char* Previous = "the previous file";

// A gradient output 32 rows high: every writer makes a file of more than 16 bytes.
std::string GradientSky(const std::string& extension) {
    return "[project]\noutput_image_format=" + extension +
           "\nthreads=1\n[sky]\nheight=32\nlayers=g\n[g]\ntype=gradient\n"
           "start_color=1,0.5,0\nend_color=0,0.2,1\nend_angle=90\n";
}

class FailedWrite : public testing::TestWithParam<const char*> {};

TEST_P(FailedWrite, KeepsThePreviousFileAndLeavesNoTemporary) {
    const std::string extension = GetParam();
    const fs::path dir = Scratch("failed_write_" + extension);
    WriteText(dir / "sky.ini", GradientSky(extension));
    const std::string target = "sky." + extension;
    WriteText(dir / target, Previous);
    // Beyond 16 bytes every write fails with EFBIG; by default the process would be killed.
    const TRun run = RunOrvelgen(dir, {"sky.ini"}, TLimits{.file_size = 16});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("Cannot write file \"" + target + "\": File too large"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ReadText(dir / target), Previous);
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"sky.ini", target}));
}

// Every writer of the library.
INSTANTIATE_TEST_SUITE_P(Writers, FailedWrite,
                         testing::Values("tga", "bmp", "png", "mng", "jng", "jpg", "gif", "dds",
                                         "pgm", "ppm", "pam", "pfm"));

TEST(FailedWrite, SucceedsWithoutLimitAndReplacesThePreviousFile) {
    const fs::path dir = Scratch("replaced");
    WriteText(dir / "sky.ini", GradientSky("png"));
    WriteText(dir / "sky.png", Previous);
    ::chmod((dir / "sky.png").c_str(), 0640);
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    TImageData image;
    EXPECT_TRUE(LoadImageFromFile((dir / "sky.png").string(), image));
    EXPECT_EQ(image.Height, 32);
    EXPECT_EQ(fs::status(dir / "sky.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"sky.ini", "sky.png"}));
}

TEST(FailedWrite, ThroughASymbolicLinkKeepsTheLinkAndItsTarget) {
    const fs::path dir = Scratch("symlink");
    fs::create_directories(dir / "real");
    WriteText(dir / "sky.ini", GradientSky("tga"));
    WriteText(dir / "real" / "kept.tga", Previous);
    fs::create_symlink("real/kept.tga", dir / "sky.tga");

    const TRun failed = RunOrvelgen(dir, {"sky.ini"}, TLimits{.file_size = 16});
    EXPECT_EQ(failed.exit_code, 1) << failed.out;
    EXPECT_TRUE(fs::is_symlink(dir / "sky.tga"));
    EXPECT_EQ(ReadText(dir / "real" / "kept.tga"), Previous);
    EXPECT_FALSE(HasTemporary(dir));
    EXPECT_EQ(FilesIn(dir / "real"), (std::set<std::string>{"kept.tga"}));

    const TRun written = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(written.exit_code, 0) << written.out;
    EXPECT_TRUE(fs::is_symlink(dir / "sky.tga"));
    EXPECT_EQ(fs::read_symlink(dir / "sky.tga"), fs::path("real/kept.tga"));
    TImageData image;
    EXPECT_TRUE(LoadImageFromFile((dir / "real" / "kept.tga").string(), image));
    EXPECT_EQ(image.Height, 32);
    EXPECT_EQ(FilesIn(dir / "real"), (std::set<std::string>{"kept.tga"}));
}

TEST(FailedWrite, ReadOnlyFolderKeepsThePreviousFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "folder permissions do not bind the superuser";
    }
    const fs::path dir = Scratch("read_only");
    fs::create_directories(dir / "out");
    WriteText(dir / "sky.ini", "[project]\noutput_path=out\n" + GradientSky("tga").substr(10));
    WriteText(dir / "out" / "sky.tga", Previous);
    ::chmod((dir / "out").c_str(), 0555);
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    ::chmod((dir / "out").c_str(), 0755);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("Permission denied"), std::string::npos) << run.out;
    EXPECT_EQ(ReadText(dir / "out" / "sky.tga"), Previous);
    EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"sky.tga"}));
}

// A signal that arrives while a file is written: the child writes two alternating contents
// without end; once a temporary exists the signal is sent. Whatever moment it hits, the target
// is whole (the previous file or one complete write) and no temporary is left.
struct TSignalCase {
    const char* label;
    int signal;
};

class InterruptedWrite : public testing::TestWithParam<TSignalCase> {};

TEST_P(InterruptedWrite, LeavesAWholeFileAndNoTemporary) {
    const TSignalCase& c = GetParam();
    const fs::path dir = Scratch(std::string("interrupted_") + c.label);
    const fs::path target = dir / "big.bin";
    WriteText(target, Previous);
    const std::vector<std::uint8_t> a(8 * MiB, 'a'), b(8 * MiB, 'b');
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        InstallWriteSignalHandling();
        for (int i = 0;; ++i) {
            try {
                WriteFileAtomically(target.string(), i % 2 == 0 ? a : b);
            } catch (...) {
                ::_exit(3);
            }
        }
    }
    int status = 0;
    while (!HasTemporary(dir)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            FAIL() << "the writing child ended by itself, status " << status;
        }
        ::sched_yield();
    }
    ::kill(pid, c.signal);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    const std::string kept = ReadText(target);
    EXPECT_TRUE(kept == Previous || kept == std::string(a.begin(), a.end()) ||
                kept == std::string(b.begin(), b.end()))
        << kept.size() << " bytes";
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"big.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedWrite,
    testing::Values(TSignalCase{"SIGINT", SIGINT}, TSignalCase{"SIGTERM", SIGTERM},
                    TSignalCase{"SIGHUP", SIGHUP}, TSignalCase{"SIGQUIT", SIGQUIT},
                    TSignalCase{"SIGXCPU", SIGXCPU}, TSignalCase{"SIGALRM", SIGALRM},
                    TSignalCase{"SIGUSR1", SIGUSR1}, TSignalCase{"SIGUSR2", SIGUSR2},
                    TSignalCase{"SIGPIPE", SIGPIPE}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(InterruptedRun, EndsWithALineAndTheConventionalExitCode) {
    const fs::path dir = Scratch("interrupted_run");
    // Rendering this takes far longer than delivering a signal, on any machine.
    WriteText(dir / "sky.ini",
              "[project]\nthreads=1\nsupersampling=100\n[sky]\nheight=2048\nlayers=g\n"
              "[g]\ntype=gradient\nstart_color=1,0.5,0\nend_color=0,0.2,1\nend_angle=90\n");
    WriteText(dir / "sky.tga", Previous);
    bool sent = false;
    const TRun run = RunOrvelgen(dir, {"sky.ini"}, {}, [&](pid_t pid, const std::string& out) {
        if (!sent && out.find("Generating output bitmap 1/1 ...") != std::string::npos) {
            ::kill(pid, SIGTERM);
            sent = true;
        }
    });
    EXPECT_EQ(run.exit_code, 128 + SIGTERM) << run.out;
    const std::string last_line =
        "Interrupted by SIGTERM: the run stopped, no file was left half written\n";
    ASSERT_GE(run.out.size(), last_line.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last_line.size()), last_line) << run.out;
    EXPECT_EQ(ReadText(dir / "sky.tga"), Previous);
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"sky.ini", "sky.tga"}));
}

TEST(InterruptedRun, LongRunsAreDoneWhenTheProjectAllowsThem) {
    const fs::path dir = Scratch("long_run");
    WriteText(dir / "sky.ini",
              "[project]\nallow_long_runs=1\nthreads=1\noutput=cube\n[cube]\ntype=cube_map\n"
              "output_image_format=ktx2\nheight=4096\nmipmaps=1\nprefilter=lambert\n"
              "samples=65536\nlayers=c\n[c]\ntype=color\ncolor=1,0,0\n");
    bool sent = false;
    const TRun run = RunOrvelgen(dir, {"sky.ini"}, {}, [&](pid_t pid, const std::string& out) {
        if (!sent && out.find("Generating output bitmap 1/") != std::string::npos) {
            ::kill(pid, SIGTERM);
            sent = true;
        }
    });
    EXPECT_NE(run.out.find("[project]:allow_long_runs is true.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.exit_code, 128 + SIGTERM) << run.out;
}

TEST(InterruptedRun, StaleTemporariesOfEndedRunsAreRemoved) {
    const fs::path dir = Scratch("stale_temporaries");
    WriteText(dir / "sky.ini", GradientSky("tga"));
    // A process that has ended: its id is free (and not soon reused).
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ::waitpid(ended, nullptr, 0);
    const std::string stale = std::string(TemporaryPrefix) + std::to_string(ended) + "-0-sky.tga";
    const std::string live =
        std::string(TemporaryPrefix) + std::to_string(::getpid()) + "-0-sky.tga";
    const std::string foreign = std::string(TemporaryPrefix) + "notes.txt";
    for (const std::string& name : {stale, live, foreign}) {
        WriteText(dir / name, "left over");
    }
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"sky.ini", "sky.tga", live, foreign}));
}

// --- 4 to 8: refused before anything renders -------------------------------------------------

struct TRefusalCase {
    const char* label;
    std::string_view definition;  // written to `definition_file`; may hold NUL bytes
    const char* definition_file;
    const char* message;  // a line of the report
    bool picture;         // a small picture is written to pic.tga first
};

const TRefusalCase Refusals[] = {
    {"OutputOverwritesInputPicture",
     "[project]\noutput=pic\n[pic]\nheight=2\nlayers=p\n[p]\ntype=sphere_map\nbitmap=pic.tga\n",
     "sky.ini",
     "Output pic would write \"pic.tga\", the picture that layer p reads! Choose another output "
     "name, folder or format.",
     true},
    {"OutputOverwritesDefinition",
     "[project]\noutput=sky\n[sky]\nheight=2\nlayers=c\n"
     "[c]\ntype=color\ncolor=1,0,0\n",
     "sky.tga",
     "Output sky would write \"sky.tga\", which is the definition file! Choose another output "
     "name, folder or format.",
     false},
    {"CubeFaceAndOutputShareAFile",
     "[project]\noutput=cube, cube_ft\n[cube]\ntype=q3_cube_map\nheight=16\nlayers=c\n"
     "[cube_ft]\nheight=2\nlayers=c\n[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "Outputs cube and cube_ft would both write \"cube_ft.tga\"! Give them different names, "
     "folders or formats.",
     false},
    {"PreviewPageOverwritesDefinition",
     "[project]\noutput=sky\n[sky]\nheight=2\npreview=1\nlayers=c\n[c]\ntype=color\n"
     "color=1,0,0\n",
     "sky.html",
     "Output sky would write \"sky.html\", which is the definition file! Choose another output "
     "name, folder or format.",
     false},
    {"PreviewPageOfAnHtmlPicture",
     "[project]\noutput=sky\n[sky]\nheight=2\npreview=1\noutput_image_format=html\nlayers=c\n"
     "[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "Output sky would write \"sky.html\" twice, as its picture and as its preview page! Choose "
     "another output format.",
     false},
    {"TabInACubeMapFileName",
     "[project]\noutput=sky\n[sky]\nheight=2\nlayers=c\n[c]\ntype=cube_map\nbitmap=a\tb.png\n",
     "sky.ini",
     "[c]:bitmap (line 8) holds a control character in \"a\\x09b.png\"! Names and file names must "
     "be printable.",
     false},
    {"OutputListsItself",
     "[project]\noutput=sky\n[sky]\nheight=2\nlayers=c, Sky\n[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "Output sky lists itself in [sky]:layers! An output is not an input layer; list the layers it "
     "shows.",
     false},
    {"Ktx2FromAView",
     "[project]\noutput=v\n[v]\ntype=view\noutput_image_format=ktx2\nheight=2\nlayers=c\n"
     "[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "Output v cannot write a ktx2 file: only outputs of type cube_map and sphere_map write ktx2 "
     "files! Choose another output_image_format.",
     false},
    // Levels and blocks on an output that writes no texture file would be dropped silently.
    {"CompressionOnAView",
     "[project]\noutput=v\n[v]\ntype=view\noutput_image_format=dds\ncompression=bc7\n"
     "height=2\nlayers=c\n[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "[v]:compression needs an output of type cube_map or sphere_map saved as dds or ktx2!", false},
    {"MipmapsOnTheGameSky",
     "[project]\noutput=g\n[g]\ntype=gzdoom_sky\noutput_image_format=dds\nmipmaps=1\n"
     "layers=c\n[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini", "[g]:mipmaps needs an output of type cube_map or sphere_map saved as dds or ktx2!",
     false},
    // The game sky is a sphere map of its own kind, with no texture file.
    {"Ktx2FromTheGameSky",
     "[project]\noutput=g\n[g]\ntype=gzdoom_sky\noutput_image_format=ktx2\nlayers=c\n"
     "[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "Output g cannot write a ktx2 file: only outputs of type cube_map and sphere_map write ktx2 "
     "files! Choose another output_image_format.",
     false},
    // Found before rendering, not when the first picture is saved.
    {"FormatNothingWrites",
     "[project]\noutput=s, sh\n[s]\noutput_image_format=json\nheight=2\nlayers=c\n"
     "[sh]\ntype=spherical_harmonics\noutput_image_format=json\nlayers=c\n"
     "[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "Output s cannot write a json file: no output type writes json files! Choose another "
     "output_image_format: png, mng, jng, jpg, gif, bmp, dds, hdr, exr, pgm, ppm, pam, pfm, tga, "
     "ktx2 (cube_map and sphere_map only).",
     false},
    {"PrefilterBeyondTheBoundOfWork",
     "[project]\noutput=cube\n[cube]\ntype=cube_map\noutput_image_format=ktx2\nheight=4096\n"
     "mipmaps=1\nprefilter=lambert\nsamples=65536\nlayers=c\n[c]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "[cube]:prefilter would take about 8.8E12 texel samples (texels x samples), more than "
     "10^12, which runs for hours! Lower height or samples, or set [project] allow_long_runs=1.",
     false},
    {"NulInAName",
     "[project]\noutput=sky\0junk\n[sky\0junk]\nheight=2\nlayers=c\n[c]\ntype=color\n"
     "color=1,0,0\n"sv,
     "sky.ini",
     "[project]:output (line 2) holds a control character in \"sky\\x00junk\"! Names and file "
     "names must be printable.",
     false},
    // A keyword's value is quoted whole, its NUL shown, not cut short or sent raw.
    {"NulInAKeyword",
     "[project]\noutput=sky\n[sky]\nheight=2\nlayers=c\n[c]\ntype=color\ncolor=1,0,0\n"
     "mode=nor\0mal\n"sv,
     "sky.ini",
     "[c]:mode has invalid value nor\\x00mal! Valid values are normal multiply divide screen "
     "overlay dodge burn hard_light soft_light grain_extract grain_merge difference addition "
     "substract darken_only lighten_only hue saturation color value",
     false},
    {"TabInALayerName",
     "[project]\noutput=sky\n[sky]\nheight=2\n\nlayers=a\tb\n[a\tb]\ntype=color\ncolor=1,0,0\n",
     "sky.ini",
     "[sky]:layers (line 6) holds a control character in \"a\\x09b\"! Names and file names must "
     "be printable.",
     false},
};

class Refusal : public testing::TestWithParam<TRefusalCase> {};

TEST_P(Refusal, EndsTheRunBeforeAnythingIsWritten) {
    const TRefusalCase& c = GetParam();
    const fs::path dir = Scratch(c.label);
    WriteText(dir / c.definition_file, std::string(c.definition));
    if (c.picture) {
        WritePicture(dir / "pic.tga", 8, 4, TImageFormat::ifR8G8B8);
    }
    const auto before = FilesIn(dir);
    const std::vector<std::uint8_t> picture =
        c.picture ? ReadBytes(dir / "pic.tga") : std::vector<std::uint8_t>{};
    const TRun run = RunOrvelgen(dir, {c.definition_file});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(
        run.out.find(std::string("ERROR ---------------------------------\n") + c.message + "\n"),
        std::string::npos)
        << run.out;
    EXPECT_EQ(FilesIn(dir), before);
    if (c.picture) {
        EXPECT_EQ(ReadBytes(dir / "pic.tga"), picture);
    }
    EXPECT_EQ(run.out.find("Generating"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Definitions, Refusal, testing::ValuesIn(Refusals),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(Refusal, OutputsThatMeetThroughAFolderAliasOrALinkShareAFile) {
    const fs::path dir = Scratch("folder_alias");
    fs::create_directories(dir / "sub");
    // The cube's front face goes to ./sub/../cube_ft.tga, which is cube_ft.tga: not yet there.
    WriteText(dir / "sky.ini",
              "[project]\noutput=cube, cube_ft\n[cube]\ntype=q3_cube_map\nheight=16\n"
              "output_path=./sub/..\nlayers=c\n[cube_ft]\nheight=2\nlayers=c\n[c]\ntype=color\n"
              "color=1,0,0\n");
    TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("Outputs cube and cube_ft would both write \"cube_ft.tga\"!"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"sky.ini", "sub"}));

    // b.tga is a link to a.tga, which exists.
    WriteText(dir / "sky.ini",
              "[project]\noutput=a, b\n[a]\nheight=2\nlayers=c\n[b]\nheight=2\nlayers=c\n"
              "[c]\ntype=color\ncolor=1,0,0\n");
    WriteText(dir / "a.tga", Previous);
    fs::create_symlink("a.tga", dir / "b.tga");
    run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("Outputs a and b would both write \"b.tga\"!"), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadText(dir / "a.tga"), Previous);

    // The same when the link dangles: writing b.tga would create a.tga.
    fs::remove(dir / "a.tga");
    run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("Outputs a and b would both write \"b.tga\"!"), std::string::npos)
        << run.out;
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"sky.ini", "sub", "b.tga"}));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "b.tga")));
}

TEST(Refusal, TheSameOutputListedTwiceInAnyCaseIsWrittenOnce) {
    const fs::path dir = Scratch("listed_twice");
    WriteText(dir / "sky.ini",
              "[project]\noutput=sky, Sky\n[sky]\nheight=2\nlayers=c\n[c]\ntype=color\n"
              "color=1,0,0\n");
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("[project]:output lists Sky again; it is rendered once.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Generating output bitmap 1/1 ..."), std::string::npos) << run.out;
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"sky.ini", "sky.tga"}));
    EXPECT_EQ(run.out.find("Generating output bitmap 2/2 ..."), std::string::npos);
}

TEST(Refusal, OutputsThatAreNotRegularFilesAreNotOpened) {
    const fs::path dir = Scratch("not_regular_output");
    WriteText(dir / "sky.ini", GradientSky("tga"));
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        fs::remove_all(dir / "sky.tga");
        if (fifo) {
            ASSERT_EQ(::mkfifo((dir / "sky.tga").c_str(), 0644), 0);
        } else {
            fs::create_directories(dir / "sky.tga");
        }
        // Opening the FIFO would wait for a reader for ever.
        const TRun run = RunOrvelgen(dir, {"sky.ini"});
        EXPECT_EQ(run.exit_code, 1) << run.out;
        EXPECT_NE(run.out.find("Cannot create file \"sky.tga\": it exists and is not a regular "
                               "file"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(fifo, fs::is_fifo(dir / "sky.tga"));
        EXPECT_FALSE(HasTemporary(dir));
    }
}

TEST(Refusal, DefinitionsThatAreNotRegularFilesOrTooLargeAreNotRead) {
    const fs::path dir = Scratch("not_regular_definition");
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0644), 0);
    {
        // Sparse: 64 MiB and one byte, written in no time.
        std::ofstream(dir / "huge.ini").put('x');
        fs::resize_file(dir / "huge.ini", 64 * MiB + 1);
    }
    const struct {
        std::string file, message;
    } cases[] = {
        {"fifo.ini", "Cannot read the definition file \"fifo.ini\": it is not a regular file"},
        {"/dev/zero", "Cannot read the definition file \"/dev/zero\": it is not a regular file"},
        {"huge.ini", "Cannot read the definition file \"huge.ini\": it is larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TRun run = RunOrvelgen(dir, {c.file});
        EXPECT_EQ(run.exit_code, 1) << run.out;
        EXPECT_NE(run.out.find("ERROR ---------------------------------\n" + c.message + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_LT(run.peak, 64 * MiB);
    }
}

// --- 9 to 12: memory -------------------------------------------------------------------------

TEST(Memory, OutputPicturesExistOneAtATime) {
    const fs::path dir = Scratch("outputs_one_at_a_time");
    // Six float outputs of 2048 x 1024: 32 MiB of pixels each, 192 MiB all together.
    std::string definition = "[project]\noutput=o0,o1,o2,o3,o4,o5\noutput_image_format=pfm\n";
    for (int i = 0; i < 6; ++i) {
        definition += "[o" + std::to_string(i) + "]\nheight=1024\nhdr=1\nlayers=c\n";
    }
    definition += "[c]\ntype=color\ncolor=0.5,0.25,1\n";
    WriteText(dir / "sky.ini", definition);
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(FilesIn(dir).size(), 7u);
    // One output's pixels, its 24 MiB file and the converted copy the writer stores.
    EXPECT_LT(run.peak, 128 * MiB) << run.peak / MiB << " MiB";
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// A picture whose IHDR is rewritten to declare 16384 x 16384 pixels, its CRC made right again.
std::vector<std::uint8_t> WithHugeIhdr(std::vector<std::uint8_t> file, std::uint32_t side = 16384) {
    for (std::size_t i = 8; i + 12 < file.size(); ++i) {
        if (std::memcmp(file.data() + i, "IHDR", 4) == 0) {
            PutBigEndian(file, i + 4, side);
            PutBigEndian(file, i + 8, side);
            PutBigEndian(file, i + 4 + 13, Crc32(file.data() + i, 17));
            return file;
        }
    }
    ADD_FAILURE() << "no IHDR";
    return file;
}

// A JPEG whose frame header is rewritten to declare 16384 x 16384 pixels.
std::vector<std::uint8_t> WithHugeFrame(std::vector<std::uint8_t> file) {
    for (std::size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = 0x40;
            file[i + 6] = 0;
            file[i + 7] = 0x40;
            file[i + 8] = 0;
            return file;
        }
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

TEST(Memory, ForgedHeadersAllocateNothingTheFileCannotFill) {
    const fs::path dir = Scratch("forged_headers");
    WritePicture(dir / "small16.png", 4, 4, TImageFormat::ifA16B16G16R16);
    WritePicture(dir / "small.mng", 4, 4, TImageFormat::ifA16B16G16R16);
    WriteBytes(dir / "huge.png", WithHugeIhdr(ReadBytes(dir / "small16.png")));
    WriteBytes(dir / "huge.mng", WithHugeIhdr(ReadBytes(dir / "small.mng")));
    const fs::path data(ORVEL_TESTIMAGES_DIR);
    WriteBytes(dir / "huge.jpg", WithHugeFrame(ReadBytes(data / "jpeg_rgb.jpg")));
    WriteBytes(dir / "huge_progressive.jpg",
               WithHugeFrame(ReadBytes(data / "jpeg_progressive.jpg")));
    for (const char* picture : {"huge.png", "huge.mng", "huge.jpg", "huge_progressive.jpg"}) {
        SCOPED_TRACE(picture);
        WriteText(dir / "sky.ini", std::string("[sky]\nheight=2\nlayers=p\n[p]\ntype=sphere_map\n"
                                               "bitmap=") +
                                       picture + "\n");
        const TRun run = RunOrvelgen(dir, {"sky.ini"});
        EXPECT_EQ(run.exit_code, 1) << run.out;
        EXPECT_NE(run.out.find(std::string("Error while loading images from file \"") + picture),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("16384x16384 pixels"), std::string::npos) << run.out;
        EXPECT_LT(run.peak, 64 * MiB) << run.peak / MiB << " MiB";
    }
}

// A small EXR of one 16-pixel row whose display window is 16384 x 16384, grown to about 1 MiB by
// an opaque padding attribute: the header's attributes are no pixel data.
std::vector<std::uint8_t> PaddedExr(const fs::path& dir) {
    WritePicture(dir / "row.exr", 16, 1, TImageFormat::ifA32B32G32R32F);
    std::vector<std::uint8_t> file = ReadBytes(dir / "row.exr");
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
               std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
    };
    // Attributes: name NUL, type NUL, 32-bit size, value; an empty name ends the header.
    std::size_t pos = 8;
    while (file.at(pos) != 0) {
        const std::string name(reinterpret_cast<const char*>(file.data() + pos));
        const std::size_t type = pos + name.size() + 1;
        const std::size_t size_at =
            type + std::string(reinterpret_cast<const char*>(file.data() + type)).size() + 1;
        const std::size_t value = size_at + 4;
        if (name == "displayWindow") {
            for (int i = 0; i < 4; ++i) {
                file[value + 8 + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(16383 >> (8 * i));
                file[value + 12 + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(16383 >> (8 * i));
            }
        }
        pos = value + le32(size_at);
    }
    std::vector<std::uint8_t> padding = {'p', 'a', 'd', 0, 'o', 'p', 'a', 'q', 'u', 'e', 0};
    const std::uint32_t size = 1 << 20;
    for (int i = 0; i < 4; ++i) {
        padding.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    padding.resize(padding.size() + size);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(pos), padding.begin(), padding.end());
    // The one chunk's offset, just after the header's end, moves by what was put in.
    std::size_t offset_at = pos + padding.size() + 1;
    std::uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) {
        offset = offset << 8 | file[offset_at + static_cast<std::size_t>(i)];
    }
    offset += padding.size();
    for (int i = 0; i < 8; ++i) {
        file[offset_at++] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    return file;
}

TEST(Memory, ExrAttributesBuyNoPixels) {
    const fs::path dir = Scratch("exr_padding");
    WriteBytes(dir / "padded.exr", PaddedExr(dir));
    WriteText(dir / "sky.ini",
              "[sky]\nheight=2\nlayers=p\n[p]\ntype=sphere_map\n"
              "bitmap=padded.exr\n");
    TLimits limits;
#if !defined(__SANITIZE_ADDRESS__)
    // Should the check fail, the attempt stops at 1 GiB instead of taking 4 GiB of the machine.
    limits.address_space = 1024 * MiB;
#endif
    const TRun run = RunOrvelgen(dir, {"sky.ini"}, limits);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("OpenEXR window of 16384x16384 pixels is too large for the "),
              std::string::npos)
        << run.out;
    EXPECT_LT(run.peak, 64 * MiB) << run.peak / MiB << " MiB";
}

// A cube map input costs about what the same picture costs as a panorama: its faces are read
// where they were loaded, in their stored format, and only the borders are kept apart. It took
// about three times as much when every face was held as floats (twice, before that).
TEST(Memory, ACubeInputTakesAtMostHalfAgainItsPictureAsAPanorama) {
    const fs::path dir = Scratch("cube_inputs");
    constexpr std::int32_t N = 512;
    WritePicture(dir / "strip.png", 6 * N, N, TImageFormat::ifA8R8G8B8);
    WritePicture(dir / "cross.png", 4 * N, 3 * N, TImageFormat::ifR8G8B8);
    {
        // Float bytes of the byte pattern would be infinities and NaNs: a gradient instead.
        TImageData floats;
        ASSERT_TRUE(NewImage(6 * N, N, TImageFormat::ifA32B32G32R32F, floats));
        for (std::int32_t y = 0; y < N; ++y) {
            for (std::int32_t x = 0; x < 6 * N; ++x) {
                const float v = static_cast<float>(x + y) / (7 * N);
                SetPixelFP(floats, x, y, TColorFPRec{v, 1 - v, v / 2, 1});
            }
        }
        ASSERT_TRUE(SaveImageToFile((dir / "strip.exr").string(), floats));
    }
    for (const char* face : CubeApiSuffixes) {
        WritePicture(dir / (std::string("face") + face + ".png"), N, N, TImageFormat::ifA8R8G8B8);
    }
    struct TCase {
        const char* cube;      // what the cube_map layer reads
        const char* panorama;  // the same pixels as one picture
    };
    const TCase cases[] = {
        {"bitmap=strip.png", "strip.png"},
        {"bitmap=cross.png", "cross.png"},
        {"bitmap=strip.exr", "strip.exr"},
        {"bitmap=face.png\nfaces=api", "strip.png"},
    };
    const std::string sky = "[sky]\nheight=2\nlayers=p\n[p]\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.cube);
        WriteText(dir / "panorama.ini", sky + "type=sphere_map\nbitmap=" + c.panorama + "\n");
        WriteText(dir / "cube.ini", sky + "type=cube_map\n" + c.cube + "\n");
        const TRun panorama = RunOrvelgen(dir, {"panorama.ini"});
        const TRun cube = RunOrvelgen(dir, {"cube.ini"});
        ASSERT_EQ(panorama.exit_code, 0) << panorama.out;
        ASSERT_EQ(cube.exit_code, 0) << cube.out;
        EXPECT_LE(cube.peak, panorama.peak * 3 / 2)
            << cube.peak / MiB << " MiB against " << panorama.peak / MiB << " MiB";
    }
}

TEST(Memory, AForgedPngTakesNothingThroughTheFastDecoder) {
    const fs::path dir = Scratch("forged_plain_png");
    // 8-bit RGBA, not interlaced: the rows (8000 x 32001 bytes) fit the fast decoder's quarter
    // gigabyte, so only its check of the data against the size keeps it from allocating them.
    WritePicture(dir / "small.png", 4, 4, TImageFormat::ifA8R8G8B8);
    WriteBytes(dir / "forged.png", WithHugeIhdr(ReadBytes(dir / "small.png"), 8000));
    WriteText(dir / "sky.ini",
              "[sky]\nheight=2\nlayers=p\n[p]\ntype=sphere_map\n"
              "bitmap=forged.png\n");
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_LT(run.peak, 64 * MiB) << run.peak / MiB << " MiB";
}

TEST(Memory, AnOverlongLayerListIsNotSplitWhole) {
    const fs::path dir = Scratch("long_list");
    std::string list;
    list.reserve(16 * MiB);
    while (list.size() < 16 * MiB) {
        list += "c, ";
    }
    WriteText(dir / "sky.ini",
              "[sky]\nheight=2\nlayers=" + list + "\n[c]\ntype=color\ncolor=1,0,0\n");
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("[sky]:layers makes a pixel visit more than 1000 layers"),
              std::string::npos)
        << run.out;
    // The file and a few copies of the one value; split whole it took about 250 MiB.
    EXPECT_LT(run.peak, 160 * MiB) << run.peak / MiB << " MiB";
}

TEST(Memory, AnOverlongOutputListIsNotSplitWhole) {
    const fs::path dir = Scratch("long_output_list");
    std::string list;
    list.reserve(16 * MiB);
    while (list.size() < 16 * MiB) {
        list += "o, ";
    }
    WriteText(dir / "sky.ini", "[project]\noutput=" + list +
                                   "\n[o]\nheight=2\nlayers=c\n"
                                   "[c]\ntype=color\ncolor=1,0,0\n");
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 1) << run.out.substr(0, 2000);
    EXPECT_NE(run.out.find("[project]:output lists more than 1000 outputs!"), std::string::npos)
        << run.out.substr(0, 2000);
    EXPECT_LT(run.peak, 160 * MiB) << run.peak / MiB << " MiB";
}

TEST(Memory, LayersOfOnePictureShareOneDecodedCopy) {
    const fs::path dir = Scratch("shared_picture");
    // 1024 x 1024: 3 MiB decoded and 16 MiB for the filter; twenty copies would be 380 MiB.
    WritePicture(dir / "pano.png", 1024, 1024, TImageFormat::ifR8G8B8);
    std::string definition = "[sky]\nheight=2\nlayers=";
    for (int i = 0; i < 20; ++i) {
        definition += (i == 0 ? "p" : ", p") + std::to_string(i);
    }
    definition += "\n";
    for (int i = 0; i < 20; ++i) {
        definition += "[p" + std::to_string(i) +
                      "]\ntype=sphere_map\nbitmap=pano.png\nopacity=" + (i < 19 ? "0.5" : "1") +
                      "\n";
    }
    WriteText(dir / "sky.ini", definition);
    const TRun run = RunOrvelgen(dir, {"sky.ini"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_LT(run.peak, 100 * MiB) << run.peak / MiB << " MiB";
}

// --- 13: JPEG data that is missing -----------------------------------------------------------

// The offset just past the start-of-scan segment of the first scan.
std::size_t ScanDataStart(const std::vector<std::uint8_t>& file) {
    for (std::size_t i = 2; i + 3 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            return i + 2 + (std::size_t{file[i + 2]} << 8 | file[i + 3]);
        }
    }
    ADD_FAILURE() << "no scan";
    return file.size();
}

TEST(JpegMissingData, IsADecoderErrorWhileExtraneousBytesAreAccepted) {
    // 64 x 64 of varied colours: a few kilobytes of scan data.
    const fs::path dir = Scratch("jpeg_missing");
    WritePicture(dir / "a.jpg", 64, 64, TImageFormat::ifR8G8B8);
    const std::vector<std::uint8_t> whole = ReadBytes(dir / "a.jpg");
    TImageData reference;
    ASSERT_TRUE(LoadImageFromMemory(whole, "a.jpg", reference));
    const std::size_t scan = ScanDataStart(whole);
    ASSERT_LT(scan + 400, whole.size());

    for (const std::size_t kept : {0, 100, 400}) {
        SCOPED_TRACE(kept);
        // Cut inside the scan data, then given its end marker: the library would fill the rest.
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + scan + kept);
        cut.push_back(0xFF);
        cut.push_back(0xD9);
        TImageData image;
        try {
            LoadImageFromMemory(cut, "a.jpg", image);
            ADD_FAILURE() << "loaded";
        } catch (const EImagingError& e) {
            EXPECT_NE(std::string(e.what()).find("Corrupt JPEG data"), std::string::npos)
                << e.what();
        }
    }

    // Junk between the scan data and the end marker: warned about, harmless.
    std::vector<std::uint8_t> padded(whole.begin(), whole.end() - 2);
    padded.insert(padded.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
    TImageData loaded;
    ASSERT_TRUE(LoadImageFromMemory(padded, "a.jpg", loaded));
    EXPECT_EQ(loaded.Bits, reference.Bits);
}

// --- 14: running out of memory names what was being made ------------------------------------

TEST(OutOfMemory, NamesTheOutputAndItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
#endif
    const fs::path dir = Scratch("out_of_memory");
    WriteText(dir / "sky.ini",
              "[project]\nthreads=1\n[sky]\nheight=8192\nhdr=1\nlayers=c\n[c]\ntype=color\n"
              "color=1,0,0\n");
    const TRun run = RunOrvelgen(dir, {"sky.ini"}, TLimits{.address_space = 512 * MiB});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("Out of memory while creating output bitmap sky (8192 x 4096, "
                           "RGBA32F, 512 MiB)\nEOutOfMemory at 00000000\n"),
              std::string::npos)
        << run.out;
}

// The faces fit; the file they make, held once more, does not. The run names the file and its
// size instead of ending with a bare allocation failure.
TEST(OutOfMemory, NamesTheCubeFileBeingAssembled) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
#endif
    const fs::path dir = Scratch("cube_out_of_memory");
    WriteText(dir / "sky.ini",
              "[project]\nthreads=1\noutput=cube\n[cube]\ntype=cube_map\n"
              "output_image_format=ktx2\nhdr=1\nheight=1024\nlayers=c\n[c]\ntype=color\n"
              "color=1,0,0\n");
    // The faces take 96 MiB and the process about 35 MiB more: it runs out between about 130
    // and 210 MiB when it asks for the file's 96 MiB.
    const TRun run = RunOrvelgen(dir, {"sky.ini"}, TLimits{.address_space = 170 * MiB});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    // Six faces of 1024 x 1024 RGBA32F after the header.
    EXPECT_NE(run.out.find("Out of memory while assembling cube file cube.ktx2 (100663520 "
                           "bytes)\nEOutOfMemory at 00000000\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"sky.ini"}));
}

}  // namespace
}  // namespace orvel
