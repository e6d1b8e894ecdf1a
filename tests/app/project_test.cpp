/*
 * Tests how TOrvel::FromText reads the [project] section and what it reports, how the console
 * front end RunOrvelgen answers its arguments, and how ReadSetting and EchoAssumed word a left-out
 * setting. Most tests build a project from definition text and compare the transcript written to
 * an output stream, either exactly or by looking for one expected piece in it. The path cases
 * resolve input_path and output_path against the folder of the definition file's name, which is
 * passed in and need not exist. The front-end tests capture everything RunOrvelgen writes,
 * together with its exit code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/front_end.h"
#include "app/orvel.h"

namespace orvel {
namespace {

// The report lines of reading [project] from `text`, with the definition file named `fname`.
std::string ProjectLines(const std::string& text, const std::string& fname = "sky.ini") {
    // Only the transcript is returned, and the built project is dropped. With no [project] keys,
    // the report still runs through the defaults, as FullTranscriptOfDefaults shows.
    std::ostringstream out;
    TOrvel::FromText(text, out, false, fname);
    return out.str();
}

// One row of input path resolution: a definition file name, an input_path value or none, and the
// report text that must appear somewhere in the transcript.
struct TPathCase {
    const char* label;
    const char* fname;
    const char* value;  // nullptr: key absent
    const char* lines;  // the input path lines
};

// Absent, or relative by IsRelativePath, the folder of fname goes in front: "C:\defs\" + "./img" +
// "/" gives "C:\defs\./img/". A plain "img" is not relative, so it stands alone with "/" added. A
// value that already ends in a delimiter gets none. A quoted empty value counts as absent.
const TPathCase InputPathCases[] = {
    {"WindowsDefaultIsDefinitionFolder", "C:\\defs\\sky.ini", nullptr,
     "[project]:input_path is not specified!\nInput path is C:\\defs\\\n"},
    {"RelativeGetsDefinitionFolder", "C:\\defs\\sky.ini", "./img",
     "[project]:input_path is declared as relative\nInput path is C:\\defs\\./img/\n"},
    {"PlainNameIsRelativeToWorkingDir", "C:\\defs\\sky.ini", "img", "Input path is img/\n"},
    {"DelimiterNotDoubled", "C:\\defs\\sky.ini", "D:\\pics\\", "Input path is D:\\pics\\\n"},
    {"NoDirectoryGivesEmpty", "sky.ini", nullptr,
     "[project]:input_path is not specified!\nInput path is \n"},
    {"RelativeWithoutDirectory", "sky.ini", "./img",
     "[project]:input_path is declared as relative\nInput path is ./img/\n"},
    {"UnixFolder", "defs/sky.ini", "../tex",
     "[project]:input_path is declared as relative\nInput path is defs/../tex/\n"},
    {"AbsoluteUnix", "defs/sky.ini", "/srv/tex", "Input path is /srv/tex/\n"},
    {"QuotedEmptyIsNotSpecified", "defs/sky.ini", "\"\"",
     "[project]:input_path is not specified!\nInput path is defs/\n"},
};

TEST(ProjectPaths, InputPathResolution) {
    for (const TPathCase& c : InputPathCases) {
        SCOPED_TRACE(c.label);
        std::string text = "[project]\n";
        if (c.value != nullptr) {
            text += std::string("input_path=") + c.value + "\n";
        }
        const std::string lines = ProjectLines(text, c.fname);
        // This is a substring search, so the lines around the input path lines are not checked
        // here.
        EXPECT_NE(lines.find(c.lines), std::string::npos) << lines;
    }
}

// The output path resolves against the definition folder just as a relative input path does, but
// with no notice. input_path is absolute, so no other relative notice is written.
TEST(ProjectPaths, RelativeOutputPathWritesNoNotice) {
    const std::string lines =
        ProjectLines("[project]\noutput_path=./out\ninput_path=/in\n", "C:\\defs\\sky.ini");
    EXPECT_NE(lines.find("Output path is C:\\defs\\./out/\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("output_path is declared as relative"), std::string::npos);
}

// This is an exact comparison. It fixes the order of the default report: loading, input path,
// output path, image format, then supersampling, with both paths falling back to "defs/".
TEST(ProjectSettings, FullTranscriptOfDefaults) {
    EXPECT_EQ(ProjectLines("", "defs/sky.ini"),
              "Loading sky definition defs/sky.ini\n"
              "[project]:input_path is not specified!\n"
              "Input path is defs/\n"
              "[project]:output_path is not specified!\n"
              "Output path is defs/\n"
              "[project]:output_image_format is not specified, assuming tga\n"
              "No supersampling\n");
}

TEST(ProjectSettings, DebugLineComesRightAfterLoading) {
    const std::string lines = ProjectLines("[project]\ndebug=1\n");
    // rfind at position 0 only matches at the start, so the debug notice must sit between the
    // loading line and the first input_path line.
    EXPECT_EQ(
        lines.rfind("Loading sky definition sky.ini\n"
                    "DEBUGGING MODE: any exceptions during bitmap generation would be screened and "
                    "shown as magenta pixels!\n[project]:input_path",
                    0),
        0u)
        << lines;
}

TEST(ProjectSettings, ImageFormat) {
    const struct {
        const char* value;
        const char* ext;
    } cases[] = {{".PNG", "png"}, {"image.Tga", "tga"}, {"tar.gz", "gz"}, {" BMP ", "bmp"},
                 {".", ""},       {"\".png \"", "png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::ostringstream out;
        auto project = TOrvel::FromText(
            std::string("[project]\noutput_image_format=") + c.value + "\n", out, false);
        // The notice is expected exactly when the expected extension is empty.
        const bool assumed = std::string(c.ext).empty();
        EXPECT_EQ(project->outext, assumed ? "tga" : c.ext);
        EXPECT_EQ(out.str().find("assuming tga") != std::string::npos, assumed);
    }
}

// Values from 1 to 4 are forced to 5 and values above 100 are clamped to 100. Negative numbers and
// non-numbers give 0. "$10" is read as hexadecimal, so 16 is stored.
TEST(ProjectSettings, Supersampling) {
    const struct {
        const char* value;
        std::int32_t stored;
        const char* line;
    } cases[] = {
        {"0", 0, "No supersampling"},
        {"1", 5, "[project]:supersampling has invalid value 1, forcing 5"},
        {"4", 5, "[project]:supersampling has invalid value 4, forcing 5"},
        {"5", 5, "Supersampling 5"},
        {"100", 100, "Supersampling 100"},
        {"101", 100, "[project]:supersampling has invalid value 101, clamping to 100"},
        {"-7", 0, "No supersampling"},
        {"abc", 0, "No supersampling"},
        {"$10", 16, "Supersampling 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::ostringstream out;
        auto project =
            TOrvel::FromText(std::string("[project]\nsupersampling=") + c.value + "\n", out, false);
        EXPECT_EQ(project->supersamples, c.stored);
        // The newlines on both sides make the whole line match, not a fragment. This works because
        // the loading line always comes before it.
        EXPECT_NE(out.str().find(std::string("\n") + c.line + "\n"), std::string::npos)
            << out.str();
    }
}

TEST(ProjectSettings, EmptyOutputListDies) {
    std::ostringstream out;
    try {
        // Blanks between commas are not names, so the list is empty and EOrvelDie is thrown.
        TOrvel::FromText("[project]\noutput= , ,\n", out, true);
        FAIL() << "no error";
    } catch (const EOrvelDie& e) {
        EXPECT_EQ(std::string(e.what()), "[project]:output has no layer names listed!");
    }
    // The report up to the failure is already written when the exception leaves FromText.
    EXPECT_NE(out.str().find("No supersampling\nCreating output layers\n"), std::string::npos);
}

TEST(PathHelpers, RelativeAndDirectoryPart) {
    // In these cases, an empty path and paths starting with "./" or "..\" are relative. A plain
    // name and a rooted path are not.
    EXPECT_TRUE(IsRelativePath(""));
    EXPECT_TRUE(IsRelativePath("./x"));
    EXPECT_TRUE(IsRelativePath("..\\x"));
    EXPECT_FALSE(IsRelativePath("x"));
    EXPECT_FALSE(IsRelativePath("/x"));
    // Everything up to and including the last '/', '\' or ':' is kept. A name with none of these
    // gives an empty folder.
    EXPECT_EQ(ExtractFileDir("a/b\\c:d"), "a/b\\c:");
    EXPECT_EQ(ExtractFileDir("sky.ini"), "");
}

// The console front end: usage, the error report, and exit codes.
int RunCli(std::initializer_list<const char*> args, std::string& output) {
    // argv[0] is a fixed program name, and the given words follow it as the real arguments.
    std::vector<const char*> argv{"orvelgen"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out;
    const int code = RunOrvelgen(static_cast<int>(argv.size()), argv.data(), out);
    output = out.str();
    return code;
}

TEST(FrontEnd, UsageWithoutOrWithEmptyArgument) {
    const char* const usage = "FILE NAME NOT SPECIFIED!\nUsage: >orvelgen <file name>\n";
    std::string output;
    // An empty argument is treated like no argument at all: usage and exit code 1.
    EXPECT_EQ(RunCli({}, output), 1);
    EXPECT_EQ(output, usage);
    EXPECT_EQ(RunCli({""}, output), 1);
    EXPECT_EQ(output, usage);
}

// --help and --version answer on standard output with exit code 0; any other word that starts
// with "-" is refused, unless a file of that name exists, which then renders as a definition.
TEST(FrontEnd, Options) {
    std::string output;
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        EXPECT_EQ(RunCli({help}, output), 0);
        EXPECT_TRUE(output.starts_with("Usage: >orvelgen <file name>\n")) << output;
        EXPECT_NE(output.find("Output layer types: sphere_map q3_cube_map gzdoom_sky"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("docs/definition.md"), std::string::npos) << output;
    }

    EXPECT_EQ(RunCli({"--version"}, output), 0);
    EXPECT_TRUE(output.starts_with("orvelgen " ORVEL_TEST_VERSION "\n")) << output;
    // Each linked library is listed on its own indented line after the version line.
    for (const char* library :
         {"\n  libpng 1.", "\n  zlib 1.", "\n  giflib 5.", "\n  OpenEXR 3."}) {
        EXPECT_NE(output.find(library), std::string::npos) << library << " in " << output;
    }

    // A lone "-" is refused like any other option-looking word when no file of that name exists.
    for (const char* unknown : {"-x", "--verbose", "-"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(RunCli({unknown}, output), 1);
        EXPECT_EQ(output, "Unknown option \"" + std::string(unknown) +
                              "\"\nUsage: >orvelgen <file name>\n");
    }
}

TEST(FrontEnd, UnreadableDefinitionIsReportedWithItsName) {
    std::string output;
    // "/" is a directory, so reading fails. The error block comes after a blank line and names the
    // exception type and its source location.
    EXPECT_EQ(RunCli({"/"}, output), 1);
    EXPECT_NE(output.find("\n\nERROR ---------------------------------\n"
                          "Cannot read the definition file \"/\": it is a directory\n"
                          "EInOutError at ini_file.cpp:"),
              std::string::npos)
        << output;
    // The location line ends with the throwing function's name in parentheses.
    EXPECT_NE(output.find(" (tinifile::tinifile)\n"), std::string::npos) << output;
}

// An EOrvelDie from the definition ends the output with its message alone, unlike the EInOutError
// above, which adds a location line.
TEST(FrontEnd, DefinitionErrorHasNoLocationLine) {
    const std::string path = testing::TempDir() + "orvel_frontend_die.ini";
    {
        std::ofstream f(path);
        f << "[project]\noutput=,\n";
    }
    std::string output;
    // One definition: a second argument is no longer ignored but rendered as another one.
    EXPECT_EQ(RunCli({path.c_str()}, output), 1);
    const std::string tail =
        "Creating output layers\n\nERROR ---------------------------------\n"
        "[project]:output has no layer names listed!\n";
    // This guard keeps substr from throwing when the output is shorter than the expected tail.
    ASSERT_GE(output.size(), tail.size());
    EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
}

// The line for a setting left out, in each wording, and the read that writes it only when the
// trimmed text is empty.
TEST(ReadSetting, EchoesOnlyWhatIsLeftOut) {
    std::ostringstream out;
    const auto project = TOrvel::FromText("[l]\ngiven= Add \nblank= \t\n", out, false);
    // The length after loading marks where the calls below start, so only the lines they write are
    // compared.
    const std::size_t loaded = out.str().size();
    // A value that is present comes back trimmed and writes nothing.
    EXPECT_EQ(project->ReadSetting("  ", "l", "given", "normal"), "Add");
    // Blanks and a tab trim to empty, which counts as left out: the result is nullopt, with the
    // "is not specified, assuming" line after the prefix.
    EXPECT_EQ(project->ReadSetting("  ", "l", "blank", "normal"), std::nullopt);
    EXPECT_EQ(project->ReadSetting("", "l", "absent", "3", TAbsentWording::NotSpecified),
              std::nullopt);
    project->EchoAssumed("  ", "l", "end", "zero alpha.", TAbsentWording::NotSpecifiedPeriod);
    EXPECT_EQ(out.str().substr(loaded),
              "  [l]:blank is not specified, assuming normal\n"
              "[l]:absent not specified, assuming 3\n"
              "  [l]:end not specified. Assuming zero alpha.\n");
}

}  // namespace
}  // namespace orvel
