/*
 * Tests TSectionReader on the keys of a section [s] in a TTestProject: Choice, Flag and Count, for
 * what each returns, the message a refused value ends the run with, and what each echoes. Read
 * builds a fresh project for every case and runs one reading call inside DieMessage. From that it
 * collects the returned text, the ending message, and the transcript written meanwhile. A row's
 * value is meaningful only when its message is empty, because an ending read never assigns it.
 */
#include "app/section_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "layers/project_fixture.h"

namespace orvel {
namespace {

// Choice returns an index into this list: faces 0, strip 1, cross 2.
const std::vector<std::string_view> Layouts = {"faces", "strip", "cross"};

// What one key of [s] reads as: the value, or the message the run ends with, and the echo.
struct TRead {
    std::string value;
    std::string message;
    std::string echo;
};

template <class F>
TRead Read(const std::string& definition, F read) {
    TTestProject project(definition);
    const TSectionReader keys(*project.orvel, "s");
    TRead result;
    // The lambda writes into result by reference. When the read ends the run, value keeps its
    // empty default and the message is filled.
    result.message = project.DieMessage([&] { result.value = read(keys); });
    result.echo = project.Transcript();
    return result;
}

// This turns an optional index into text so that absent and found values compare in one string
// field.
std::string Shown(const std::optional<std::size_t>& v) {
    return v ? std::to_string(*v) : "none";
}

TEST(SectionReaderOutputKeys, ChoiceReadsAWordFromTheListAndNamesTheListOtherwise) {
    struct TCase {
        std::string value;  // as written after "layout="; absent when empty
        std::string expected;
        std::string message;
    };
    const std::string valid = "! Valid values are faces strip cross";
    const TCase cases[] = {
        {"", "none", ""},
        {"strip", "1", ""},
        {" CROSS ", "2", ""},
        {"\"\"", "none", ""},
        {"circle", "", "[s]:layout has invalid value circle" + valid},
        // Quoted as the user would find it again, at most 80 characters of it.
        {std::string(100, 'x'), "",
         "[s]:layout has invalid value " + std::string(80, 'x') + "..." + valid},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        const TRead r =
            Read(c.value.empty() ? "[s]\n" : "[s]\nlayout=" + c.value + "\n",
                 [](const TSectionReader& k) { return Shown(k.Choice("layout", Layouts)); });
        EXPECT_EQ(r.message, c.message);
        if (c.message.empty()) {
            EXPECT_EQ(r.value, c.expected);
        }
        EXPECT_EQ(r.echo, "");  // each key says what its choice means
    }
    // A text from elsewhere (an engine preset) is checked the same way, under the key's name.
    const TRead preset = Read("[s]\n", [](const TSectionReader& k) {
        // The section has no forward key, so the given text "+Z" is what is checked. It matches
        // "+z" without regard to case, so the index is 1.
        return Shown(k.Choice("forward", "+Z", {"-z", "+z"}));
    });
    EXPECT_EQ(preset.value, "1");
}

TEST(SectionReaderOutputKeys, FlagEchoesWhatItReadsAndCountKeepsItsRange) {
    const auto flag = [](const TSectionReader& k) {
        const std::optional<bool> f = k.Flag("mirror");
        return f ? (*f ? std::string("true") : std::string("false")) : std::string("none");
    };
    // An absent flag is nullopt and echoes nothing. A present one echoes its value as "true." or
    // "false.".
    EXPECT_EQ(Read("[s]\n", flag).value, "none");
    EXPECT_EQ(Read("[s]\n", flag).echo, "");
    EXPECT_EQ(Read("[s]\nmirror=1\n", flag).value, "true");
    EXPECT_EQ(Read("[s]\nmirror=1\n", flag).echo, "  [s]:mirror is true.\n");
    EXPECT_EQ(Read("[s]\nmirror=0\n", flag).echo, "  [s]:mirror is false.\n");

    const auto count = [](const TSectionReader& k) {
        // Count accepts only whole numbers from 1 to the given maximum of 64. Zero, 65, negatives,
        // fractions and words all end the run with the same message.
        const std::optional<std::int32_t> n = k.Count("samples", 64);
        return n ? std::to_string(*n) : std::string("none");
    };
    struct TCase {
        const char* value;
        const char* expected;
    };
    const TCase cases[] = {{"1", "1"}, {"64", "64"}, {"0", ""},   {"65", ""},
                           {"-3", ""}, {"2.5", ""},  {"many", ""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        const TRead r = Read(std::string("[s]\nsamples=") + c.value + "\n", count);
        // A non-empty expected value marks the accepted cases.
        if (*c.expected != '\0') {
            EXPECT_EQ(r.message, "");
            EXPECT_EQ(r.value, c.expected);
        } else {
            EXPECT_EQ(r.message, "[s]:samples must be a whole number from 1 to 64!");
        }
    }
    // An absent count gives nullopt and does not end the run.
    EXPECT_EQ(Read("[s]\n", count).value, "none");
}

}  // namespace
}  // namespace orvel
