// The command line through the real binary, where one run must be compared with others or
// watched while it runs: a sequence's frames against single runs of each frame's values, an
// override against the same line in the file, the quiet console, and watch mode with real
// file changes and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary; a file that cannot be opened gives an empty string, which the
// tests use to notice a missing picture.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates and rewrites in binary, so each edit in the watch test replaces the definition
// entirely rather than appending to it.
void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A scratch folder of its own, removed when the test passed.
class TScratch {
public:
    // The process id in the name keeps concurrent test processes apart, and the folder is emptied
    // first because a failed earlier run leaves its folder behind.
    explicit TScratch(const std::string& name)
        : dir_(fs::temp_directory_path() /
               ("orvelgen_cli_" + name + "_" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // On failure the folder stays so the written pictures and console can be inspected.
    ~TScratch() {
        if (!testing::Test::HasFailure()) {
            fs::remove_all(dir_);
        }
    }
    const fs::path& Dir() const { return dir_; }

private:
    fs::path dir_;
};

// An exit_code of -1 means the command could not be started or did not exit normally.
struct TRun {
    int exit_code = -1;
    std::string output;
};

// Runs the binary through the shell from inside `dir`, so relative output paths land there; each
// argument is wrapped in single quotes so values with spaces and commas arrive as one argument,
// and 2>&1 merges both streams into `output` in the order they were written.
TRun RunTool(const fs::path& dir, const std::vector<std::string>& args) {
    std::string command = "cd '" + dir.string() + "' && '" ORVEL_BINARY "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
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
    // pclose returns the wait status, from which WEXITSTATUS takes the exit code only when the
    // process exited normally.
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A small sky of gradients, a solid tint and a picture; `pitch`, `start` and `tint` are the
// values a sequence changes.
std::string Sky(const std::string& head, const std::string& pitch, const std::string& start,
                const std::string& tint) {
    // `head` goes into [project] before the output lines, e.g. "frames = 5\n"; a value containing
    // " .. " is a range that the sequence steps through.
    return "[project]\n" + head +
           "output = sky, cube\noutput_image_format = png\n"
           "[sky]\nsphere_width = 32\nheight = 16\nlayers = tint, dome\n"
           "[cube]\ntype = q3_cube_map\nheight = 16\nlayers = tint, dome\n"
           "[dome]\ntype = gradient\npitch = " +
           pitch + "\nstart_color = " + start +
           "\nend_color = 0.7, 0.8, 1\nstart_angle = 0\nend_angle = 90\n"
           "[tint]\ntype = color\nmode = multiply\ncolor = " +
           tint + "\n";
}

TEST(Sequence, FramesEqualSingleRunsOfTheirValues) {
    TScratch scratch("frames");
    WriteAll(scratch.Dir() / "seq.ini",
             Sky("frames = 5\n", "-12 .. 60", "0.1, 0.2, 0.6 .. 0.9, 0.4, 0.1",
                 "1, 1, 1 .. 0.2, 0.6, 0.5"));
    const TRun sequence = RunTool(scratch.Dir(), {"seq.ini"});
    ASSERT_EQ(sequence.exit_code, 0) << sequence.output;
    // Each frame's values worked out by hand: k / 4 of the way.
    const char* pitch[] = {"-12", "6", "24", "42", "60"};
    const char* start[] = {"0.1, 0.2, 0.6", "0.3, 0.25, 0.475", "0.5, 0.3, 0.35",
                           "0.7, 0.35, 0.225", "0.9, 0.4, 0.1"};
    const char* tint[] = {"1, 1, 1", "0.8, 0.9, 0.875", "0.6, 0.8, 0.75", "0.4, 0.7, 0.625",
                          "0.2, 0.6, 0.5"};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NE(sequence.output.find("Frame " + std::to_string(k) + " of 5\n"),
                  std::string::npos);
        const fs::path single = scratch.Dir() / ("single" + std::to_string(k));
        fs::create_directories(single);
        WriteAll(single / "sky.ini", Sky("", pitch[k], start[k], tint[k]));
        ASSERT_EQ(RunTool(single, {"sky.ini"}).exit_code, 0);
        // The frame number goes before the first underscore, or at the end if there is none: "sky"
        // becomes "sky_0001" and "cube_ft" becomes "cube_0001_ft".
        const std::string suffix = "_000" + std::to_string(k);
        for (const std::string name : {"sky", "cube_ft", "cube_up", "cube_dn"}) {
            std::string framed = name;
            framed.insert(name.find('_') == std::string::npos ? name.size() : name.find('_'),
                          suffix);
            const std::string a = ReadAll(single / (name + ".png"));
            ASSERT_FALSE(a.empty()) << name;
            EXPECT_TRUE(a == ReadAll(scratch.Dir() / (framed + ".png"))) << framed;
        }
    }
    // Frames differ from one another: the values really change.
    EXPECT_NE(ReadAll(scratch.Dir() / "sky_0000.png"), ReadAll(scratch.Dir() / "sky_0004.png"));
}

TEST(Overrides, RenderAsTheSameLineInTheFile) {
    TScratch scratch("overrides");
    WriteAll(scratch.Dir() / "sky.ini", Sky("", "10", "0.1, 0.2, 0.6", "1, 1, 1"));
    const TRun overridden = RunTool(
        scratch.Dir(), {"-D", "dome.pitch=-35", "--define", "tint.color=0.5, 0.9, 0.2", "sky.ini"});
    ASSERT_EQ(overridden.exit_code, 0) << overridden.output;
    EXPECT_NE(overridden.output.find("[dome]:pitch = -35 (from the command line)\n"),
              std::string::npos);
    const fs::path written = scratch.Dir() / "written";
    fs::create_directories(written);
    WriteAll(written / "sky.ini", Sky("", "-35", "0.1, 0.2, 0.6", "0.5, 0.9, 0.2"));
    ASSERT_EQ(RunTool(written, {"sky.ini"}).exit_code, 0);
    // The file with the same values is rendered in its own folder, and its pictures must match the
    // overridden run byte for byte.
    for (const char* name : {"sky.png", "cube_bk.png"}) {
        EXPECT_TRUE(ReadAll(scratch.Dir() / name) == ReadAll(written / name)) << name;
    }
}

TEST(Quiet, OneLinePerFileAndErrors) {
    TScratch scratch("quiet");
    WriteAll(scratch.Dir() / "sky.ini", Sky("", "10", "0.1, 0.2, 0.6", "1, 1, 1"));
    const TRun run = RunTool(scratch.Dir(), {"-q", "sky.ini"});
    EXPECT_EQ(run.exit_code, 0);
    // Checked by hand rather than with std::regex, which trips GCC 12's uninitialised-use
    // warning in sanitizer builds.
    const auto wrote = [](const std::string& line, const std::string& head) {
        // head, then seconds as digits, a point and two digits, then " s)".
        if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + 7) {
            return false;
        }
        // The size check above needs at least 7 characters after `head` (one digit, a point, two
        // digits and " s)"); requiring exactly 6 characters from the point onward rules out
        // anything trailing.
        std::size_t at = head.size();
        const std::size_t start = at;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) != 0) {
            ++at;
        }
        return at > start && line.substr(at).size() == 6 && line[at] == '.' &&
               std::isdigit(static_cast<unsigned char>(line[at + 1])) != 0 &&
               std::isdigit(static_cast<unsigned char>(line[at + 2])) != 0 &&
               line.substr(at + 3) == " s)";
    };
    std::vector<std::string> lines;
    {
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    // One line for the sphere picture plus one for each of the six cube faces.
    ASSERT_EQ(lines.size(), 7u) << run.output;
    EXPECT_TRUE(wrote(lines[0], "wrote sky.png (32 x 16, PNG, ")) << run.output;
    std::set<std::string> faces;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // 13 characters is "wrote " (6) plus a face name such as "cube_ft" (7); collecting them in
        // a set shows each face appears exactly once.
        const std::string face = lines[i].substr(0, std::min<std::size_t>(lines[i].size(), 13));
        faces.insert(face);
        EXPECT_TRUE(wrote(lines[i], face + ".png (16 x 16, PNG, ")) << lines[i];
    }
    EXPECT_EQ(faces, (std::set<std::string>{"wrote cube_ft", "wrote cube_rt", "wrote cube_bk",
                                            "wrote cube_lf", "wrote cube_up", "wrote cube_dn"}))
        << run.output;
    // The last line is terminated too, which getline above would hide.
    EXPECT_EQ(run.output.back(), '\n');
    // An error is reported as without --quiet, and nothing else is.
    WriteAll(scratch.Dir() / "bad.ini", "[project]\noutput = sky\n[sky]\nheight = 4\n");
    const TRun bad = RunTool(scratch.Dir(), {"--quiet", "bad.ini"});
    EXPECT_EQ(bad.exit_code, 1);
    // rfind from position 0 can only match at the start, so this checks that the output opens with
    // a blank line and the error banner and holds nothing before it.
    EXPECT_EQ(bad.output.rfind("\nERROR ---------------------------------\n", 0), 0u) << bad.output;
}

// Watch mode: the binary runs in the background, its console in a file.
class TWatched {
public:
    // The child changes into `dir` and points stdout at the log, then duplicates stdout onto
    // stderr so both go to the same file; the exit codes 99 and 98 mark setup and exec failures.
    // _exit keeps the child from running the test process's exit handlers.
    TWatched(const fs::path& dir, const fs::path& log) : log_(log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0 || !std::freopen(log.c_str(), "w", stdout)) {
                ::_exit(99);
            }
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
            ::execl(ORVEL_BINARY, ORVEL_BINARY, "--watch", "sky.ini", static_cast<char*>(nullptr));
            ::_exit(98);
        }
    }
    // If the binary is still running (or Interrupt never reaped it), it is killed outright and
    // reaped so no zombie outlives the test; a failed fork leaves pid_ at -1 and nothing is sent.
    ~TWatched() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // True once `predicate` holds, looked at every 20 ms for at most `seconds`.
    template <typename F>
    static bool Within(double seconds, F predicate) {
        // The predicate gets one last look after the deadline, so a condition that became true
        // during the final sleep still counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (predicate()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return predicate();
    }
    // Rereads the log on every call, since the child keeps appending to it. The search resumes one
    // character past each match, so overlapping matches count: "aa" in "aaa" gives 2.
    std::size_t Count(const std::string& text) const {
        const std::string log = ReadAll(log_);
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    // Sends SIGINT and returns the exit code (-1: did not exit normally within 10 s).
    int Interrupt() {
        ::kill(pid_, SIGINT);
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has
        // exited and been reaped.
        const bool ended = Within(10, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) {
            return -1;
        }
        // The child is already reaped, so the destructor must not signal this pid again.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

TEST(Watch, RendersAgainAfterEditsAndSurvivesABrokenOne) {
    TScratch scratch("watch");
    const fs::path dir = scratch.Dir() / "sky";
    fs::create_directories(dir);
    const fs::path log = scratch.Dir() / "console.txt";
    const auto definition = [](const std::string& tint) {
        return "[project]\noutput = sky\noutput_image_format = png\n[sky]\nsphere_width = 16\n"
               "height = 8\npreview = 1\nlayers = tint\n[tint]\ntype = color\ncolor = " +
               tint + "\n";
    };
    WriteAll(dir / "sky.ini", definition("1, 0, 0"));
    TWatched watched(dir, log);
    // Each "Watching " line marks the end of one render cycle, and the count of them is how the
    // test knows the binary has reacted to an edit.
    ASSERT_TRUE(TWatched::Within(20, [&] { return watched.Count("Watching ") == 1; }))
        << ReadAll(log);
    const std::string first = ReadAll(dir / "sky.png");
    ASSERT_FALSE(first.empty());
    // The page reloads itself from the stamp script beside it.
    EXPECT_NE(ReadAll(dir / "sky.html").find("sky.watch.js"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "sky.watch.js"));

    WriteAll(dir / "sky.ini", definition("0, 0, 1"));
    EXPECT_TRUE(TWatched::Within(2, [&] { return ReadAll(dir / "sky.png") != first; }))
        << ReadAll(log);
    // Waiting for the second line makes sure the cycle has finished before the picture is read as
    // the new reference.
    ASSERT_TRUE(TWatched::Within(10, [&] { return watched.Count("Watching ") == 2; }));
    const std::string second = ReadAll(dir / "sky.png");

    // A broken edit is reported, the picture stays, and watching goes on.
    WriteAll(dir / "sky.ini", definition("0, 0, 1 .. 1, 1, 1"));
    // The third cycle has to be logged even though it failed, and only one error banner may appear
    // across all cycles so far.
    ASSERT_TRUE(TWatched::Within(10, [&] { return watched.Count("Watching ") == 3; }))
        << ReadAll(log);
    EXPECT_EQ(watched.Count("ERROR ----"), 1u);
    EXPECT_TRUE(ReadAll(dir / "sky.png") == second);
    WriteAll(dir / "sky.ini", definition("0, 1, 0"));
    // Both conditions are checked together so the picture is compared only after the fourth cycle
    // is logged.
    EXPECT_TRUE(TWatched::Within(10, [&] {
        return watched.Count("Watching ") == 4 && ReadAll(dir / "sky.png") != second;
    })) << ReadAll(log);

    // SIGINT must end watch mode with exit code 0.
    EXPECT_EQ(watched.Interrupt(), 0) << ReadAll(log);
    // Nothing is left behind but the definition, the picture and its page.
    std::set<std::string> files;
    // After the interrupt, the stamp script checked for earlier must be gone, leaving exactly the
    // three files compared below.
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"sky.html", "sky.ini", "sky.png"}));
}

}  // namespace
