// Runs every case under tests/e2e/<case>/ through the real binary: the case is copied to a
// scratch directory, `orvelgen sky.ini` runs there, and the exit code, the console output (byte
// for byte) and the pictures written are compared with the case's references.
//
// A case holds:
//   sky.ini        the definition
//   expected.txt   the exact console output
//   exit_code      optional, the expected exit code (default 0)
//   args           optional, the command-line arguments one per line (default: sky.ini)
//   tolerance      optional, per-channel tolerance for float pictures (default 0)
//   expected/      the pictures the run must write, compared pixel by pixel through the image
//                  library: exactly for 8-bit pictures, within `tolerance` for float ones
// Every other file of the case is copied along (input pictures). Files the run writes must be
// exactly those in expected/. ORVEL_UPDATE_REFERENCES=1 rewrites expected.txt, exit_code and
// expected/ from the run: review that diff like code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/image_data.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ORVEL_E2E_DIR)) {
        if (entry.is_directory() && fs::exists(entry.path() / "expected.txt")) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ShellQuote(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') {
            r += "'\\''";
        } else {
            r += c;
        }
    }
    return r + "'";
}

struct TRun {
    int exit_code = -1;
    std::string output;
};

TRun RunBinary(const fs::path& dir, const std::vector<std::string>& args) {
    std::string command = "cd " + ShellQuote(dir.string()) + " && " + ShellQuote(ORVEL_BINARY);
    for (const std::string& a : args) {
        command += " " + ShellQuote(a);
    }
    command += " 2>&1";
    TRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> files;
    if (fs::exists(dir)) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                files.insert(fs::relative(entry.path(), dir).generic_string());
            }
        }
    }
    return files;
}

// Error reports name the source file and line where a fault was detected ("at formats.cpp:212
// (saveimagetofile)"). The line moves with every edit to that file, so both sides are compared
// with the digits after "<file>.cpp:" or "<file>.h:" replaced by N; file and function still count.
std::string WithoutLineNumbers(const std::string& text) {
    // Written out rather than with std::regex, which trips GCC 12's uninitialised-use warning
    // in sanitizer builds.
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const bool cpp = text.compare(i, 5, ".cpp:") == 0;
        const bool h = !cpp && text.compare(i, 3, ".h:") == 0;
        const std::size_t marker = cpp ? 5 : h ? 3 : 0;
        std::size_t digits = i + marker;
        while (marker > 0 && digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            ++digits;
        }
        if (marker > 0 && digits > i + marker) {
            result.append(text, i, marker);
            result += 'N';
            i = digits;
        } else {
            result += text[i];
            ++i;
        }
    }
    return result;
}

void ComparePictures(const fs::path& actual, const fs::path& expected, float tolerance) {
    orvel::TImageData a, e;
    ASSERT_TRUE(orvel::LoadImageFromFile(actual.string(), a)) << actual;
    ASSERT_TRUE(orvel::LoadImageFromFile(expected.string(), e)) << expected;
    ASSERT_EQ(a.Width, e.Width) << actual;
    ASSERT_EQ(a.Height, e.Height) << actual;
    ASSERT_EQ(a.Format, e.Format) << actual;
    const float tol = orvel::IsFloatFormat(a.Format) ? tolerance : 0.0f;
    int reported = 0;
    for (std::int32_t y = 0; y < a.Height; ++y) {
        for (std::int32_t x = 0; x < a.Width; ++x) {
            const orvel::TColorFPRec pa = orvel::GetPixelFP(a, x, y);
            const orvel::TColorFPRec pe = orvel::GetPixelFP(e, x, y);
            for (int c = 0; c < 4; ++c) {
                const bool same = tol == 0 ? pa.Channel(c) == pe.Channel(c)
                                           : std::fabs(pa.Channel(c) - pe.Channel(c)) <= tol;
                if (!same && reported++ < 5) {
                    ADD_FAILURE() << actual.filename() << " pixel (" << x << ", " << y
                                  << ") channel " << c << ": " << pa.Channel(c) << " instead of "
                                  << pe.Channel(c);
                }
            }
        }
    }
    EXPECT_EQ(reported, 0) << actual.filename() << " differs in " << reported << " channels";
}

class E2E : public testing::TestWithParam<std::string> {};

TEST_P(E2E, MatchesReferences) {
    const fs::path source = fs::path(ORVEL_E2E_DIR) / GetParam();
    const fs::path scratch = fs::temp_directory_path() /
                             ("orvelgen_e2e_" + GetParam() + "_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (name == "expected" || name == "expected.txt" || name == "exit_code" || name == "args" ||
            name == "tolerance") {
            continue;
        }
        fs::copy(entry.path(), scratch / name, fs::copy_options::recursive);
    }
    const std::set<std::string> inputs = FilesIn(scratch);

    std::vector<std::string> args{"sky.ini"};
    if (fs::exists(source / "args")) {
        args.clear();
        std::istringstream lines(ReadAll(source / "args"));
        for (std::string line; std::getline(lines, line);) {
            args.push_back(line);
        }
    }
    const TRun run = RunBinary(scratch, args);

    std::set<std::string> written;
    for (const std::string& f : FilesIn(scratch)) {
        if (!inputs.count(f)) {
            written.insert(f);
        }
    }

    if (const char* update = std::getenv("ORVEL_UPDATE_REFERENCES"); update && *update == '1') {
        WriteAll(source / "expected.txt", WithoutLineNumbers(run.output));
        if (run.exit_code != 0) {
            WriteAll(source / "exit_code", std::to_string(run.exit_code) + "\n");
        } else {
            fs::remove(source / "exit_code");
        }
        fs::remove_all(source / "expected");
        for (const std::string& f : written) {
            fs::create_directories((source / "expected" / f).parent_path());
            fs::copy(scratch / f, source / "expected" / f);
        }
        fs::remove_all(scratch);
        GTEST_SKIP() << "references rewritten";
    }

    int expected_exit = 0;
    if (fs::exists(source / "exit_code")) {
        expected_exit = std::stoi(ReadAll(source / "exit_code"));
    }
    float tolerance = 0;
    if (fs::exists(source / "tolerance")) {
        tolerance = std::stof(ReadAll(source / "tolerance"));
    }
    EXPECT_EQ(run.exit_code, expected_exit);
    EXPECT_EQ(WithoutLineNumbers(run.output), WithoutLineNumbers(ReadAll(source / "expected.txt")));
    const std::set<std::string> expected_files = FilesIn(source / "expected");
    EXPECT_EQ(written, expected_files);
    for (const std::string& f : expected_files) {
        if (written.count(f)) {
            SCOPED_TRACE(f);
            ComparePictures(scratch / f, source / "expected" / f, tolerance);
        }
    }
    if (!HasFailure()) {
        fs::remove_all(scratch);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, E2E, testing::ValuesIn(CaseNames()),
                         [](const auto& test) { return test.param; });

}  // namespace
