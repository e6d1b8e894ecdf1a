// Command-line overrides and frame sequences on the definition's text: what a key reads after
// `-D` and in frame k of N. The times are checked against Python's datetime, computed once:
//   datetime.fromisoformat(s).timestamp() * 1000 and b + (a - b) * k / (N - 1).
#include "app/sequence.h"

#include <gtest/gtest.h>

#include <string>

#include "app/ini_file.h"
#include "app/orvel.h"
#include "app/overrides.h"

namespace orvel {
namespace {

// Builds the ini from text in memory through the TTextTag constructor, so these tests read and
// rewrite definitions without files.
class TTextIni : public TIniFile {
public:
    explicit TTextIni(std::string_view text) : TIniFile(TTextTag{}, text) {}
};

TEST(IsoTime, MillisecondsSinceEpochAsDatetimeReadsThem) {
    const struct {
        const char* text;
        std::int64_t utc_ms;
    } cases[] = {
        {"2026-06-21T04:00+02:00", 1782007200000},   {"2000-01-01T00:00Z", 946684800000},
        {"1969-12-31T23:59:59.5-00:30", 1799500},    {"2024-02-29T12:00:00+05:45", 1709187300000},
        {"2024-02-29 12:00:00+0545", 1709187300000},
    };
    for (const auto& c : cases) {
        const std::optional<TIsoTime> time = ParseIsoTime(c.text);
        ASSERT_TRUE(time) << c.text;
        EXPECT_EQ(time->utc_ms, c.utc_ms) << c.text;
        EXPECT_TRUE(time->has_offset) << c.text;
    }
    for (const char* bad :
         {"2026-02-29T10:00Z", "2026-06-21", "2026-06-21T24:00", "2026-13-01T00:00",
          "2026-06-21T10:00+2", "2026-06-21T10:00:00.Z", "noon"}) {
        EXPECT_FALSE(ParseIsoTime(bad)) << bad;
    }
}

TEST(Sequence, RangesInterpolate) {
    const struct {
        const char* value;
        double t;
        const char* expected;  // nullptr: not a range
    } cases[] = {
        {"-12 .. 60", 0, "-12"},
        {"-12 .. 60", 1, "60"},
        {"-12 .. 60", 0.25, "6"},
        {"0.1..0.7", 0.5, "0.39999999999999997"},  // the double nearest 0.5 * 0.1 + 0.5 * 0.7
        {"1,0.5,0 .. 0,0,0.2", 0.5, "0.5, 0.25, 0.1"},
        {"1, 0.5, 0, 1 .. 0, 0, 0.2, 0", 1, "0, 0, 0.2, 0"},
        {"2026-06-21T04:00+02:00 .. 2026-06-21T22:00+02:00", 7.0 / 23,
         "2026-06-21T09:28:41.739+02:00"},
        // Across midnight and offsets: written in the first end's offset.
        {"2026-12-31T23:00-03:00 .. 2027-01-01T03:00Z", 0.5, "2026-12-31T23:30:00-03:00"},
        {"2026-06-21T06:00Z .. 2026-06-21T07:00Z", 0.5, "2026-06-21T06:30:00Z"},
        {"2026-06-21T06:00 .. 2026-06-21T07:00", 1, "2026-06-21T07:00:00"},
        {"../pictures/sky.png", 0.5, nullptr},
        {"sky..png", 0.5, nullptr},
        {"45", 0.5, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> got = InterpolateRange(c.value, c.t);
        if (c.expected == nullptr) {
            EXPECT_FALSE(got) << c.value;
        } else {
            ASSERT_TRUE(got) << c.value;
            EXPECT_EQ(*got, c.expected) << c.value << " at " << c.t;
        }
    }
}

TEST(Sequence, ResolveFrameRewritesEveryRangeAndNothingElse) {
    TTextIni ini(
        "[project]\nframes = 5\noutput = sky\n[sky]\nbitmap = ../a..b.png\nwidth = 16 .. 20\n"
        "height = 10 .. 11\npitch = -12 .. 60\nname = \"1 .. 2\"\n");
    // Frame 2 of 5 gives t = 2 / (5 - 1) = 0.5, so pitch -12 .. 60 becomes 24 and width 16 .. 20
    // becomes 18. The bitmap path and the quoted name are left as they are, and ReadString drops
    // the quotes.
    ResolveFrame(ini, 2, 5);
    EXPECT_EQ(ini.ReadString("sky", "pitch", ""), "24");
    EXPECT_EQ(ini.ReadString("sky", "bitmap", ""), "../a..b.png");
    EXPECT_EQ(ini.ReadString("sky", "name", ""), "1 .. 2");
    EXPECT_EQ(ini.ReadInteger("sky", "width", 0), 18);
    // 10.5 reads as a whole number where one is wanted, rounded half away from zero.
    EXPECT_EQ(ini.ReadString("sky", "height", ""), "10.5");
    EXPECT_EQ(ini.ReadInteger("sky", "height", 0), 11);
    // The rewritten pitch keeps the position of its entry in the text, counted from one.
    EXPECT_EQ(ini.LineOf("sky", "pitch"), 8u);
}

TEST(Sequence, DefinitionErrors) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[project]\n[sky]\npitch = -12 .. 60\n",
         "[sky]:pitch (line 3) is a sequence \"-12 .. 60\", but [project]:frames is not set! Give "
         "the number of frames, or one value."},
        {"[project]\nframes = 3\n[sky]\ncolor = 1,0,0 .. 0,1\n",
         "[sky]:color (line 4) has the sequence \"1,0,0 .. 0,1\", whose ends are not two numbers, "
         "two colours of as many channels, or two times with and without offset alike!"},
        {"[project]\nframes = 0\n",
         "[project]:frames has invalid value 0! Valid values are whole numbers from 1 to 100000."},
        {"[project]\nframes = 100001\n",
         "[project]:frames has invalid value 100001! Valid values are whole numbers from 1 to "
         "100000."},
        {"[project]\nframes = 2.5\n",
         "[project]:frames has invalid value 2.5! Valid values are whole numbers from 1 to "
         "100000."},
    };
    for (const auto& c : cases) {
        TTextIni ini(c.text);
        try {
            // A frames value outside 1 to 100000, or a fraction, is refused by ReadFrameCount or
            // ResolveFrame. A range with no frames key, or ends that do not pair (three channels
            // against two), ends in ResolveFrame, with the message naming the key's line in the
            // text.
            ResolveFrame(ini, 0, ReadFrameCount(ini));
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const EOrvelDie& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Sequence, FrameSuffixWidth) {
    // The frame index is padded with zeros to four digits, or to the width of the last index N -
    // 1. With 10001 frames the last index, 10000, needs five digits, so 42 gives "_00042".
    EXPECT_EQ(FrameSuffix(7, 24), "_0007");
    EXPECT_EQ(FrameSuffix(0, 1), "_0000");
    EXPECT_EQ(FrameSuffix(9999, 10000), "_9999");
    EXPECT_EQ(FrameSuffix(42, 10001), "_00042");
    EXPECT_EQ(FrameSuffix(99999, 100000), "_99999");
}

TEST(Overrides, ParseForms) {
    const struct {
        const char* text;
        const char* section;  // nullptr: refused
        const char* key;
        const char* value;
    } cases[] = {
        {"sky.pitch=45", "sky", "pitch", "45"},
        {" sky . pitch = 4 5 ", "sky", "pitch", "4 5"},
        {"project.output=a, b", "project", "output", "a, b"},
        {"sky.bitmap=../x=y.png", "sky", "bitmap", "../x=y.png"},
        {"sky.pitch=", "sky", "pitch", ""},
        {"skypitch=45", nullptr, nullptr, nullptr},
        {"sky.pitch", nullptr, nullptr, nullptr},
        {".pitch=1", nullptr, nullptr, nullptr},
        {"sky.=1", nullptr, nullptr, nullptr},
        {";sky.pitch=1", nullptr, nullptr, nullptr},
        {"sk\ny.pitch=1", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<TOverride> got = ParseOverride(c.text);
        if (c.section == nullptr) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->section, c.section);
        EXPECT_EQ(got->key, c.key);
        EXPECT_EQ(got->value, c.value);
    }
}

TEST(Overrides, SetReplaceAndCreate) {
    TTextIni ini("[Sky]\nPitch = 10\n[sky]\nyaw = 5\n[other]\nx = 1\n");
    // Overrides apply in order, matching section and key without regard to case, so the later
    // "SKY.PITCH=50" replaces 45. Each override gives one report line, spelled as the override was
    // written.
    const std::vector<std::string> lines = ApplyOverrides(ini, {{"sky", "pitch", "45"},
                                                                {"sky", "yaw", "7"},
                                                                {"new", "type", "color"},
                                                                {"SKY", "PITCH", "50"}});
    // The entry read is replaced, keeping its letter case; a key the first section lacks is
    // added there, not to the later section of that name; a section is created.
    EXPECT_EQ(ini.ReadString("sky", "pitch", ""), "50");
    // The replaced entry no longer carries the position of a line of the text, so LineOf reads 0.
    EXPECT_EQ(ini.LineOf("sky", "pitch"), 0u);
    EXPECT_EQ(ini.ReadString("sky", "yaw", ""), "7");
    EXPECT_EQ(ini.ReadString("new", "type", ""), "color");
    EXPECT_EQ(ini.ReadString("other", "x", ""), "1");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[sky]:pitch = 45 (from the command line)");
    EXPECT_EQ(lines[3], "[SKY]:PITCH = 50 (from the command line)");
}

}  // namespace
}  // namespace orvel
