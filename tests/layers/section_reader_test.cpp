// The keys of the layers that read through the section reader: one wording for every refused
// value, the value quoted as written (never rounded into range) and cut at 80 characters, and
// the echo of what was read.
#include <gtest/gtest.h>

#include <string>

#include "layers/project_fixture.h"

namespace orvel {
namespace {

// The place and time that stars and moon layers need before their own keys are read.
const std::string Place =
    "[project]\ntime=2026-06-21T23:30:00+02:00\nlatitude=48.85\nlongitude=2.35\n";

TEST(SectionReader, RefusedValuesAreQuotedAsWrittenInOneWording) {
    const std::string long_value(100, '7');
    struct TCase {
        const char* type;
        std::string keys;
        std::string message;
    };
    const TCase cases[] = {
        {"stars", "magnitude_limit=bright", "[k]:magnitude_limit = bright is not a finite number!"},
        // Rounded to six digits the value would read as the 30 that is allowed.
        {"stars", "magnitude_limit=30.0000001",
         "[k]:magnitude_limit = 30.0000001 is out of range: it must lie between -30 and 30!"},
        {"stars", "brightness=inf", "[k]:brightness = inf is not a finite number!"},
        {"moon", "earthshine=1.5",
         "[k]:earthshine = 1.5 is out of range: it must lie between 0 and 1!"},
        {"moon", "size=" + long_value,
         "[k]:size = " + long_value.substr(0, 80) +
             "... is out of range: it must lie between 0 and 100!"},
        {"starfield", "seed=-3",
         "[k]:seed = -3 is not a whole number from 0 to 18446744073709551615!"},
        {"starfield", "seed=18446744073709551616",
         "[k]:seed = 18446744073709551616 is not a whole number from 0 to 18446744073709551615!"},
        {"starfield", "temperature_min=1000",
         "[k]:temperature_min = 1000 is out of range: it must lie between 1667 and 25000!"},
        {"daylight", "turbidity=10.00001",
         "[k]:turbidity = 10.00001 is out of range: it must lie between 1.7 and 10!"},
        {"daylight", "pitch=nan", "[k]:pitch = nan is not a finite number!"},
        {"daylight", "sun_angle=181",
         "[k]:sun_angle = 181 is out of range: the disc's diameter must lie between 0 and 180 "
         "degrees!"},
        {"clouds", "coverage=0.5x", "[k]:coverage = 0.5x is not a finite number!"},
    };
    for (const TCase& c : cases) {
        TTestProject p("[o]\nlayers=k\n[k]\ntype=" + std::string(c.type) + "\n" + c.keys + "\n" +
                       Place);
        EXPECT_EQ(p.DieMessage([&] { p.List("o"); }), c.message) << c.type << ": " << c.keys;
    }
}

TEST(SectionReader, EchoesWhatItReadAndWhatItAssumed) {
    TTestProject p(
        "[o]\nlayers=k\n[k]\ntype=starfield\nseed=18446744073709551615\n"
        "magnitude_limit=5.25\n");
    p.List("o");
    const std::string transcript = p.Transcript();
    for (const char* line : {"  seed = 18446744073709551615\n", "  magnitude_limit = 5.25\n",
                             "  [k]:density is not specified, assuming 400 stars per steradian "
                             "to magnitude 6\n"}) {
        EXPECT_NE(transcript.find(line), std::string::npos) << line << transcript;
    }
}

}  // namespace
}  // namespace orvel
