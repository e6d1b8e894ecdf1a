// The sampling chain, groups and solid colours, sampled directly on input lists.
#include <gtest/gtest.h>

#include <string>

#include "layers/project_fixture.h"

namespace orvel {
namespace {

// The one view direction every test in this file samples, straight along negative z.
constexpr TVector3f Ahead{0, 0, -1};

// Checks with exact equality, so the tests pick colours and opacities such as 0.25 and 0.5 whose
// blends come out exactly in float.
void ExpectColor(const TColorFPRec& c, float r, float g, float b, float a) {
    EXPECT_EQ(c.R, r);
    EXPECT_EQ(c.G, g);
    EXPECT_EQ(c.B, b);
    EXPECT_EQ(c.A, a);
}

// Three colour numbers give alpha 1, and one opaque layer over the chain's end hides that end
// completely.
TEST(ChainTest, SingleOpaqueLayerGivesItsColour) {
    TTestProject p("[out]\nlayers=c\n[c]\ntype=color\ncolor=0.25, 0.5, 0.75\n");
    ExpectColor(SampleList(p.List("out"), Ahead), 0.25f, 0.5f, 0.75f, 1);
}

// Red at alpha 0.5 over the transparent black end gives red = 1 * 0.5 + 0 * 0.5 = 0.5 and alpha
// 0.5, so the colour comes back already weighted by its alpha.
TEST(ChainTest, PastTheLastLayerTheChainIsTransparentBlack) {
    TTestProject p("[out]\nlayers=c\n[c]\ntype=color\ncolor=1, 0, 0, 0.5\n");
    ExpectColor(SampleList(p.List("out"), Ahead), 0.5f, 0, 0, 0.5f);
}

// The first layer listed lies on top: red at alpha 0.5 over opaque blue gives red 1 * 0.5 = 0.5,
// blue 1 * (1 - 0.5) = 0.5 and alpha 1.
TEST(ChainTest, LayersCompositeBackToFront) {
    TTestProject p(
        "[out]\nlayers=front, back\n[front]\ntype=color\ncolor=1, 0, 0, 0.5\n"
        "[back]\ntype=color\ncolor=0, 0, 1\n");
    ExpectColor(SampleList(p.List("out"), Ahead), 0.5f, 0, 0.5f, 1);
}

TEST(ChainTest, LayerAtTheAlphaThresholdIsSkippedInEveryMode) {
    // Each blend mode keyword in turn, named by SCOPED_TRACE on failure. [behind] holds only the
    // bottom layer, so a skipped top layer must leave [out] exactly equal to it.
    for (int m = 0; m < LayerModeCount; ++m) {
        SCOPED_TRACE(LayerModeKeywords[m]);
        const std::string mode(LayerModeKeywords[m]);
        TTestProject at(
            "[out]\nlayers=top, back\n[behind]\nlayers=back\n"
            "[top]\ntype=color\ncolor=0.9, 0.1, 0.3, 0.0001\nmode=" +
            mode + "\n[back]\ntype=color\ncolor=0.2, 0.4, 0.6, 0.7\n");
        const TColorFPRec behind = SampleList(at.List("behind"), Ahead);
        ExpectColor(SampleList(at.List("out"), Ahead), behind.R, behind.G, behind.B, behind.A);
    }
    // Just above it the layer takes part.
    TTestProject above(
        "[out]\nlayers=top, back\n[top]\ntype=color\ncolor=1, 1, 1, 0.00011\n"
        "[back]\ntype=color\ncolor=0, 0, 0, 0.7\n");
    // White at alpha 0.00011 over black can lift red above zero only if the top layer was blended
    // in.
    EXPECT_GT(SampleList(above.List("out"), Ahead).R, 0.0f);
}

// One layer has colour alpha 0 and the other opacity 0, so both are skipped and only the chain's
// transparent black end is left.
TEST(ChainTest, WhenEveryLayerIsSkippedTheResultIsTransparentBlack) {
    TTestProject p(
        "[out]\nlayers=a, b\n[a]\ntype=color\ncolor=1, 1, 1, 0\n"
        "[b]\ntype=color\ncolor=1, 1, 1\nopacity=0\n");
    ExpectColor(SampleList(p.List("out"), Ahead), 0, 0, 0, 0);
}

TEST(ChainTest, SampleConeGivesWhatSampleGives) {
    // Screen mode with partial alphas on both layers, so SampleCone is checked on a real blend and
    // not on an opaque copy.
    TTestProject p(
        "[out]\nlayers=front, back\n[front]\ntype=color\ncolor=0.3, 0.6, 0.1, 0.4\nmode=screen\n"
        "[back]\ntype=color\ncolor=0.5, 0.2, 0.9, 0.8\n");
    const TLayerArray list = p.List("out");
    const TColorFPRec sampled = SampleList(list, Ahead);
    TColorFPRec coned;
    // Called on list[1] with the whole array, a width of 17 and a last argument of 0.5. For these
    // solid colours the test requires exactly the point sample.
    list[1]->SampleCone(list.data(), Ahead, 17.0f, 0.5f, coned);
    ExpectColor(coned, sampled.R, sampled.G, sampled.B, sampled.A);
}

TEST(ChainTest, SolidColourOpacityActsSquared) {
    TTestProject p(
        "[out]\nlayers=white, black\n[white]\ntype=color\ncolor=1, 1, 1\nopacity=0.5\n"
        "[black]\ntype=color\ncolor=0, 0, 0\n");
    // Reported alpha 0.5, composited with alpha 0.25.
    ExpectColor(SampleList(p.List("out"), Ahead), 0.25f, 0.25f, 0.25f, 1);
    // The report shows the alpha before opacity is applied the second time, so 0.5 and not the
    // 0.25 used in blending.
    EXPECT_NE(p.Transcript().find("  Solid color: red = 1, greeng = 1, blue = 1, alpha = 0.5\n"),
              std::string::npos);
}

TEST(ChainTest, SolidColourWithoutOpacityKeyReportsTheDefault) {
    // The mode is given, so opacity is the only default reported. The exact transcript fixes the
    // order: type line, default, then the colour with its alpha.
    TTestProject p("[out]\nlayers=c\n[c]\ntype=color\nmode=multiply\ncolor=1, 0.5, 0.25\n");
    // Building the list constructs the layer and writes the transcript; the returned list is not
    // needed.
    p.List("out");
    EXPECT_EQ(p.Transcript(),
              "Constructing layer c ...\n"
              "  Solid color.\n"
              "  [c]:opacity is not specified, assuming 1.0\n"
              "  Solid color: red = 1, greeng = 0.5, blue = 0.25, alpha = 1\n"
              "..finished constructing c ...\n");
}

// The nested composite is already weighted by its alpha, and the outer blend weights it again.
TEST(GroupTest, NestedCompositeIsWeightedTwice) {
    // [direct] holds red and blue side by side for comparison. Inside g, red over the group's own
    // transparent end gives (0.5, 0, 0, 0.5). Blending that with alpha 0.5 over blue gives red 0.5
    // * 0.5 = 0.25 and blue 1 * 0.5 = 0.5.
    TTestProject p(
        "[out]\nlayers=g, blue\n[direct]\nlayers=red, blue\n"
        "[g]\ntype=group\nlayers=red\n[red]\ntype=color\ncolor=1, 0, 0, 0.5\n"
        "[blue]\ntype=color\ncolor=0, 0, 1\n");
    ExpectColor(SampleList(p.List("out"), Ahead), 0.25f, 0, 0.5f, 1);
    ExpectColor(SampleList(p.List("direct"), Ahead), 0.5f, 0, 0.5f, 1);
}

// Group opacity acts as a solid colour's does: white in a group at opacity 0.5 lands on black as
// 0.25.
TEST(GroupTest, GroupOpacityActsSquared) {
    TTestProject p(
        "[out]\nlayers=g, black\n[g]\ntype=group\nopacity=0.5\nlayers=white\n"
        "[white]\ntype=color\ncolor=1, 1, 1\n[black]\ntype=color\ncolor=0, 0, 0\n");
    ExpectColor(SampleList(p.List("out"), Ahead), 0.25f, 0.25f, 0.25f, 1);
}

TEST(GroupTest, GroupCoveringNothingPassesTheChainBehindThrough) {
    // Two groups that add nothing: one whose only layer has alpha 0, and one with opacity 0. Both
    // must be skipped.
    TTestProject p(
        "[out]\nlayers=empty, hidden, back\n[behind]\nlayers=back\n"
        "[empty]\ntype=group\nmode=difference\nlayers=clear\n[clear]\ntype=color\ncolor=1,1,1,0\n"
        "[hidden]\ntype=group\nopacity=0\nlayers=white\n[white]\ntype=color\ncolor=1, 1, 1\n"
        "[back]\ntype=color\ncolor=0.2, 0.4, 0.6, 0.7\n");
    const TColorFPRec behind = SampleList(p.List("behind"), Ahead);
    // The bottom layer's alpha 0.7 must reach the result unchanged, so the comparison below also
    // covers a partly transparent end.
    EXPECT_EQ(behind.A, 0.7f);
    ExpectColor(SampleList(p.List("out"), Ahead), behind.R, behind.G, behind.B, behind.A);
}

TEST(GroupTest, NestedChainDoesNotSeeTheOuterChain) {
    // Multiply over the group's own end is multiply over transparent black: alpha 0, so the
    // group is skipped and the outer white shows unchanged.
    TTestProject p(
        "[out]\nlayers=g, white\n[g]\ntype=group\nlayers=m\n"
        "[m]\ntype=color\nmode=multiply\ncolor=0.5, 0.5, 0.5\n[white]\ntype=color\ncolor=1,1,1\n");
    ExpectColor(SampleList(p.List("out"), Ahead), 1, 1, 1, 1);
}

TEST(GroupTest, SharedLayerIsSampledCorrectlyAtEachPlace) {
    // half is listed directly in out and inside both groups, so one layer is reached along three
    // paths.
    TTestProject p(
        "[out]\nlayers=g1, g2, half\n[g1]\ntype=group\nlayers=half\n[g2]\ntype=group\nopacity=0\n"
        "layers=half\n[half]\ntype=color\ncolor=1, 1, 1, 0.5\n");
    // half over the chain's end gives 0.5 with alpha 0.5; g2 is skipped; g1's composite is the
    // same colour, and blending it over that with alpha 0.5 gives it back.
    ExpectColor(SampleList(p.List("out"), Ahead), 0.5f, 0.5f, 0.5f, 0.5f);
    // Names are looked up without regard to case, so both spellings find the one shared layer.
    EXPECT_EQ(p.orvel->FindLayer("half"), p.orvel->FindLayer("HALF"));
}

TEST(GroupTest, ReportLines) {
    // mode=Overlay has a capital and opacity=abc is not a number; neither stops construction. The
    // expected transcript nests c's construction inside g's, reports c's missing mode and prints
    // blue 0.123 as 0.12.
    TTestProject p(
        "[out]\nlayers=g\n[g]\ntype=group\nmode=Overlay\nopacity=abc\nlayers=c\n"
        "[c]\ntype=color\ncolor=0, 0.1, 0.123\nopacity=0.75\n");
    p.List("out");
    // Unreadable opacity text reads as 1; the colour's alpha carries its opacity.
    EXPECT_EQ(p.Transcript(),
              "Constructing layer g ...\n"
              "  Layer group.\n"
              "  opacity = 1\n"
              "Constructing layer c ...\n"
              "  [c]:mode is not specified, assuming normal\n"
              "  Solid color.\n"
              "  opacity = 0.75\n"
              "  Solid color: red = 0, greeng = 0.1, blue = 0.12, alpha = 0.75\n"
              "..finished constructing c ...\n"
              "..finished constructing g ...\n");
    // The capitalised keyword still selects the overlay mode.
    EXPECT_EQ(p.orvel->FindLayer("g")->Mode(), TLayerMode::lmOverlay);
}

}  // namespace
}  // namespace orvel
