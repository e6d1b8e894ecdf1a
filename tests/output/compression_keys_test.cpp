// The compression keys of the cube_map output: what they set and echo, and every way a
// definition can ask for a compression the file cannot hold.
#include "output/compression_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "output/cube_map_output.h"
#include "output/output_fixture.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

// Builds one cube_map section named sky, 16 pixels high, with a single colour layer, in a project
// whose image format is ktx2. `keys` goes inside the sky section, so a format key there replaces
// ktx2 for this section, as the NoContainer case depends on.
std::unique_ptr<TOrvel> BuildCube(std::ostringstream& log, const std::string& keys) {
    return BuildProject(
        "[project]\noutput_image_format=ktx2\n[sky]\ntype=cube_map\nheight=16\n"
        "layers=c\n" +
            keys + "\n[c]\ntype=color\ncolor=0.25,0.5,0.75\n",
        log);
}

// The dynamic_cast on a reference throws std::bad_cast if output 0 is not a cube face layer.
const TCubeMapSet& Set(const TOrvel& orvel) {
    return dynamic_cast<const TOutCubeFaceLayer&>(*orvel.Outputs().at(0)).Set();
}

TEST(CompressionKeys, SetAndEchoedOnlyWhenPresent) {
    std::ostringstream plain, keyed;
    auto without = BuildCube(plain, "");
    // With no compression key, the report holds no compression line and the kind stays cmNone.
    EXPECT_EQ(plain.str().find("compression"), std::string::npos);
    EXPECT_EQ(Set(*without).compression.kind, TCompression::cmNone);

    // The spaced, upper-case value " ASTC " must be echoed as "astc". The value is trimmed and
    // matched without regard to case.
    auto with = BuildCube(keyed, "compression = ASTC \ncompression_quality=best\nastc_block=10x8");
    const std::string log = keyed.str();
    EXPECT_NE(log.find("  [sky]:compression is astc.\n"), std::string::npos);
    EXPECT_NE(log.find("  [sky]:compression_quality is best.\n"), std::string::npos);
    EXPECT_NE(log.find("  [sky]:astc_block is 10x8.\n"), std::string::npos);
    const TCubeCompression& c = Set(*with).compression;
    EXPECT_EQ(c.kind, TCompression::cmAstc);
    EXPECT_EQ(c.quality, TBlockQuality::bqBest);
    // "10x8" is read as width 10, then height 8.
    EXPECT_EQ(c.astc_width, 10);
    EXPECT_EQ(c.astc_height, 8);

    std::ostringstream hdr;
    // bc6h is accepted here only because hdr=1 is set. Without it, the FloatOnEightBit case below
    // ends the run.
    auto floats = BuildCube(hdr, "hdr=1\ncompression=bc6h");
    EXPECT_EQ(Set(*floats).compression.kind, TCompression::cmBc6h);
}

struct TErrorCase {
    const char* label;
    const char* keys;
    const char* message;
};

// Each case adds its keys to the sky section. EightBitOnFloats shows that half=1 with hdr=1 allows
// only float formats. AstcBlockAlone rejects astc_block together with any compression other than
// astc.
const TErrorCase ErrorCases[] = {
    {"Unknown", "compression=bc9",
     "[sky]:compression has invalid value bc9! Valid values are none bc7 bc1 bc3 bc6h astc"},
    {"Quality", "compression=bc7\ncompression_quality=slow",
     "[sky]:compression_quality has invalid value slow! Valid values are fast normal best"},
    {"NoContainer", "output_image_format=png\ncompression=bc7",
     "[sky]:compression needs a DDS or KTX2 file: set output_image_format to dds or ktx2!"},
    {"EightBitOnFloats", "half=1\nhdr=1\ncompression=bc1",
     "[sky]:compression bc1 holds 8-bit texels only! Valid values for hdr or half outputs are "
     "none bc6h astc"},
    {"FloatOnEightBit", "compression=bc6h",
     "[sky]:compression bc6h holds float texels only: set hdr=1! Valid values for 8-bit outputs "
     "are none bc7 bc1 bc3 astc"},
    {"AstcInDds", "output_image_format=dds\ncompression=astc",
     "[sky]:compression astc needs a KTX2 file: set output_image_format to ktx2!"},
    {"AstcBlockAlone", "compression=bc7\nastc_block=6x6",
     "[sky]:astc_block needs compression=astc!"},
    {"AstcBlock", "compression=astc\nastc_block=7x7",
     "[sky]:astc_block has invalid value 7x7! Valid values are 4x4 5x4 5x5 6x5 6x6 8x5 8x6 8x8 "
     "10x5 10x6 10x8 10x10 12x10 12x12"},
};

class CompressionKeyErrorTest : public testing::TestWithParam<TErrorCase> {};

// BuildCube must throw EOrvelDie, and the whole message must match, not just a prefix.
TEST_P(CompressionKeyErrorTest, EndsTheRunWithTheMessage) {
    std::ostringstream log;
    try {
        BuildCube(log, GetParam().keys);
        FAIL() << "no error";
    } catch (const EOrvelDie& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

// The label of each case becomes its test name.
INSTANTIATE_TEST_SUITE_P(CompressionKeys, CompressionKeyErrorTest, testing::ValuesIn(ErrorCases),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace orvel
