/*
 * Checks how the layer factories turn definition text into layers. Explode cuts name lists, List
 * builds a named list with its nested groups, ParseLayerDefinition and OutputLayerFactory build
 * outputs, and ParseColorDefinition and ParseMode read single keys. Most tests build a
 * TTestProject from the text, then either call into its orvel object or run the call through
 * DieMessage and compare the whole definition error it returns. Transcript holds what construction
 * reported, so the tests also fix the order and wording of those notes. Limits on cycles, visits
 * and nesting depth are checked at their edge and one step past it.
 */
#include "app/factories.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/orvel.h"
#include "layers/group_layer.h"
#include "layers/project_fixture.h"

namespace orvel {
namespace {

// The list that every invalid-mode message ends with, in keyword order; ModeDefaultsAndErrors
// appends it to the expected text.
const std::string ValidModes =
    "normal multiply divide screen overlay dodge burn hard_light soft_light grain_extract "
    "grain_merge difference addition substract darken_only lighten_only hue saturation color "
    "value";

// Explode keeps letter case when its second argument is true. Pieces are trimmed of blanks, and
// empty or blank-only pieces are dropped, so "", " , , " and ", ,a,,b, " give no names or only the
// real ones.
TEST(ExplodeTest, SplitsTrimsAndDropsEmptyPieces) {
    struct TCase {
        const char* text;
        bool no_lower_case;
        std::vector<std::string> expected;
    };
    // Control bytes such as \x01 and \x1f count as blanks and are trimmed, but a space inside a
    // name stays, as in "two words".
    const TCase cases[] = {
        {"", false, {}},
        {"A, b ,C", false, {"a", "b", "c"}},
        {"A, b ,C", true, {"A", "b", "C"}},
        {", ,a,,b, ", false, {"a", "b"}},
        {" , , ", false, {}},
        {"\tx\x01,y\x1f", false, {"x", "y"}},
        {"two words", false, {"two words"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Explode(c.text, c.no_lower_case), c.expected);
    }
    // A limit stops the cutting once that many names are found; the rest is never looked at.
    EXPECT_EQ(Explode("a, ,b,c,d", false, 2), (TStringArray{"a", "b"}));
    // In the call above, the blank piece between a and b does not count toward the limit of 2; a
    // limit larger than the number of names found changes nothing.
    EXPECT_EQ(Explode("a,b", false, 5), (TStringArray{"a", "b"}));
}

// Each definition ends with a definition error while [out]:layers is built.
struct TDieCase {
    // Becomes the name of the instantiated test, so it must be unique and made of letters, digits
    // and underscores.
    const char* label;
    const char* definition;
    // The whole text DieMessage must return, compared exactly.
    const char* message;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const TDieCase& c, std::ostream* os) {
    *os << c.label;
}

// Quotes come off before the check, so layers="" reads as missing, while layers= , , has a value
// with no names and gets its own message. The project-name check ignores letter case. The blank
// before the ! in the type message belongs to the message: the Cube case below has no blanks in
// its value and shows it too.
const TDieCase ListErrors[] = {
    {"LayersMissing", "[out]\n", "[out]:layers not specified!"},
    {"LayersEmptyQuotes", "[out]\nlayers=\"\"\n", "[out]:layers not specified!"},
    {"LayersOnlyCommas", "[out]\nlayers= , ,\n", "[out]:layers has no layer names listed!"},
    {"ProjectName", "[out]\nlayers=c, Project\n[c]\ntype=color\ncolor=1,1,1\n",
     "Naming layers \"project\" is not allowed! ([out]:layers)"},
    {"ProjectNameUpperCase", "[out]\nlayers=PROJECT\n",
     "Naming layers \"project\" is not allowed! ([out]:layers)"},
    {"TypeMissing", "[out]\nlayers=a\n[a]\ncolor=1,1,1\n", "[a]:type is not specified!"},
    {"TypeUnsupported", "[out]\nlayers=a\n[a]\ntype= Sprites \n",
     "[a]:type has unsupported value of sprites ! Valid values are: group sphere_map sprite "
     "color gradient daylight cube_map noise clouds stars moon atmosphere starfield"},
    {"GroupLayersMissing", "[out]\nlayers=g\n[g]\ntype=group\n", "[g]:layers not specified!"},
    {"ColorMissing", "[out]\nlayers=c\n[c]\ntype=color\n", "[c]:color not specified!"},
    {"ModeInvalid", "[out]\nlayers=c\n[c]\ntype=color\ncolor=1,1,1\nmode=Hard Light\n",
     "[c]:mode has invalid value hard light! Valid values are normal multiply divide screen "
     "overlay dodge burn hard_light soft_light grain_extract grain_merge difference addition "
     "substract darken_only lighten_only hue saturation color value"},
    {"CycleDirect", "[out]\nlayers=g\n[g]\ntype=group\nlayers=c, G\n[c]\ntype=color\ncolor=1,1,1\n",
     "Layer \"g\" contains itself: the layer groups g -> g form a cycle! ([g]:layers)"},
    {"CycleIndirect",
     "[out]\nlayers=g1\n[g1]\ntype=group\nlayers=g2\n[g2]\ntype=group\nlayers=g1\n",
     "Layer \"g1\" contains itself: the layer groups g1 -> g2 -> g1 form a cycle! ([g2]:layers)"},
    {"CycleBelowTheTop",
     "[out]\nlayers=a\n[a]\ntype=group\nlayers=b\n[b]\ntype=group\nlayers=c\n[c]\ntype=group\n"
     "layers=b\n",
     "Layer \"b\" contains itself: the layer groups b -> c -> b form a cycle! ([c]:layers)"},
};

class ListErrorTest : public testing::TestWithParam<TDieCase> {};

// In the cycle cases, the message quotes the section whose list closes the loop ([g2]:layers for
// g1 -> g2 -> g1). The chain starts at the repeated group, b in CycleBelowTheTop, not at the top
// layer a, and the G in CycleDirect folds to g.
TEST_P(ListErrorTest, EndsTheRunWithItsMessage) {
    TTestProject p(GetParam().definition);
    EXPECT_EQ(p.DieMessage([&] { p.List("out"); }), GetParam().message);
}

// The generator names each test after its label, which gtest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Factories, ListErrorTest, testing::ValuesIn(ListErrors),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(FactoriesTest, CycleIsReportedBeforeTheGroupIsEnteredAgain) {
    TTestProject p("[out]\nlayers=g1\n[g1]\ntype=group\nlayers=g2\n[g2]\ntype=group\nlayers=g1\n");
    EXPECT_NE(p.DieMessage([&] { p.List("out"); }), "");
    // Both groups start construction, but no finished line appears and g1 is not constructed a
    // second time: the cycle is found when g2's list names g1, before the factory recurses into
    // it.
    EXPECT_EQ(p.Transcript(),
              "Constructing layer g1 ...\n"
              "  [g1]:mode is not specified, assuming normal\n"
              "  Layer group.\n"
              "  [g1]:opacity is not specified, assuming 1.0\n"
              "Constructing layer g2 ...\n"
              "  [g2]:mode is not specified, assuming normal\n"
              "  Layer group.\n"
              "  [g2]:opacity is not specified, assuming 1.0\n");
}

// outer lists inner twice, which is no cycle: both entries hold the same layer object, built once.
TEST(FactoriesTest, GroupListedTwiceInsideAnotherIsNoCycle) {
    TTestProject p(
        "[out]\nlayers=outer\n[outer]\ntype=group\nlayers=inner, inner\n"
        "[inner]\ntype=group\nlayers=c\n[c]\ntype=color\ncolor=1,1,1\n");
    const TLayerArray list = p.List("out");
    const auto* outer = dynamic_cast<const TLayerGroup*>(list[0]);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->LayerList()[0], outer->LayerList()[1]);
}

TEST(FactoriesTest, ListHoldsTheLayersInOrderAndEndsWithOneEmptyEntry) {
    TTestProject p(
        "[out]\nlayers= B , a\n[a]\ntype=color\ncolor=1,0,0\n[b]\ntype=color\ncolor=0,1,0\n");
    const TLayerArray list = p.List("out");
    // Two names give three entries: the layers in listed order, then nullptr. " B " is trimmed and
    // lower-cased, and b comes before a even though its section comes later.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->Name(), "b");
    EXPECT_EQ(list[1]->Name(), "a");
    EXPECT_EQ(list[2], nullptr);
}

// clouds is reached as clouds, CLOUDS and Clouds from three lists, yet one object serves all of
// them, and FindLayer finds it by any letter case.
TEST(FactoriesTest, LayerNamedInSeveralListsIsBuiltOnce) {
    TTestProject p(
        "[one]\nlayers=clouds\n[two]\nlayers=g, CLOUDS\n[g]\ntype=group\nlayers=Clouds\n"
        "[clouds]\ntype=color\ncolor=1,1,1\n");
    const TLayerArray one = p.List("one");
    const TLayerArray two = p.List("two");
    const auto* group = dynamic_cast<const TLayerGroup*>(two[0]);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(one[0], two[1]);
    EXPECT_EQ(one[0], group->LayerList()[0]);
    EXPECT_EQ(p.orvel->FindLayer("CLOUDS"), one[0]);
    // clouds is constructed while [one] is listed. Building g for [two] reuses it, so no second
    // Constructing line for clouds appears inside g.
    EXPECT_EQ(p.Transcript(),
              "Constructing layer clouds ...\n"
              "  [clouds]:mode is not specified, assuming normal\n"
              "  Solid color.\n"
              "  [clouds]:opacity is not specified, assuming 1.0\n"
              "  Solid color: red = 1, greeng = 1, blue = 1, alpha = 1\n"
              "..finished constructing clouds ...\n"
              "Constructing layer g ...\n"
              "  [g]:mode is not specified, assuming normal\n"
              "  Layer group.\n"
              "  [g]:opacity is not specified, assuming 1.0\n"
              "..finished constructing g ...\n");
}

TEST(FactoriesTest, NestedLayersReportInsideTheirGroup) {
    TTestProject p(
        "[out]\nlayers=Sky\n[sky]\ntype=group\nmode=screen\nopacity=0.75\nlayers=c\n"
        "[c]\ntype=color\nmode=Hard_Light\nopacity=.5\ncolor=1, 0.5, 0.25\n");
    const TLayerArray list = p.List("out");
    // A layer named sky in any letter case is Normal whatever its section says.
    EXPECT_EQ(list[0]->Mode(), TLayerMode::lmNormal);
    EXPECT_EQ(p.orvel->FindLayer("c")->Mode(), TLayerMode::lmHard_Light);
    // Neither layer reports a missing mode: c gives one, and sky skips the key. Given opacities
    // print as "opacity =" lines, and .5 reads as 0.5. c's lines sit between sky's Constructing
    // and finished lines, because children are built inside their group. With three colour
    // numbers, the alpha shown is 0.5, the same as the opacity.
    EXPECT_EQ(p.Transcript(),
              "Constructing layer sky ...\n"
              "  Layer group.\n"
              "  opacity = 0.75\n"
              "Constructing layer c ...\n"
              "  Solid color.\n"
              "  opacity = 0.5\n"
              "  Solid color: red = 1, greeng = 0.5, blue = 0.25, alpha = 0.5\n"
              "..finished constructing c ...\n"
              "..finished constructing sky ...\n");
}

TEST(FactoriesTest, TypeIsTrimmedAndCaseFolded) {
    // The quotes come off first, so the blanks they held are trimmed afterwards and CoLoR folds to
    // color.
    TTestProject p("[out]\nlayers=c\n[c]\ntype=\" CoLoR \"\ncolor=1,1,1\n");
    EXPECT_NE(p.List("out")[0], nullptr);
}

// Sampling recurses once per visited layer: a definition may not make a pixel visit more than
// MaxSampleVisits layers, which also keeps groups sharing groups from exploding.
TEST(FactoriesTest, ListVisitingTooManyLayersIsRefused) {
    std::string names = "c";
    // Adds 999 more names to the first c: a thousand in all, exactly the limit.
    for (int i = 1; i < 1000; ++i) {
        names += ",c";
    }
    // The longest accepted chain samples without trouble.
    TTestProject fits("[out]\nlayers=" + names + "\n[c]\ntype=color\ncolor=1,1,1,0.5\n");
    const TLayerArray list = fits.List("out");
    // 1001 entries: the thousand layers plus the closing nullptr.
    EXPECT_EQ(list.size(), 1001u);
    // A thousand half-transparent white layers leave red at 1 within 1e-6, and sampling through
    // all of them returns.
    EXPECT_NEAR(SampleList(list, {0, 0, -1}).R, 1.0f, 1e-6f);

    // The list stops at the first name too many, before building it.
    TTestProject over("[out]\nlayers=" + names + ",undefined\n[c]\ntype=color\ncolor=1,1,1\n");
    EXPECT_EQ(over.DieMessage([&] { over.List("out"); }),
              "[out]:layers makes a pixel visit more than 1000 layers (a group counts its layers "
              "each time it is listed)!");
}

TEST(FactoriesTest, GroupsSharingGroupsCountEveryVisit) {
    // Each level lists the next twice: 2^12 visits from a dozen lines.
    std::string definition = "[out]\nlayers=g0\n";
    for (int i = 0; i < 12; ++i) {
        definition += "[g" + std::to_string(i) + "]\ntype=group\nlayers=g" + std::to_string(i + 1) +
                      ", g" + std::to_string(i + 1) + "\n";
    }
    definition += "[g12]\ntype=color\ncolor=1,1,1\n";
    TTestProject p(definition);
    // The numbers fit counting each listed entry as one plus the count of a listed group: g11
    // reaches 2, g4 510 and g3 1022, the first above 1000. Construction goes depth first, so
    // deeper groups are counted first and g3 is the one named.
    EXPECT_EQ(p.DieMessage([&] { p.List("out"); }),
              "[g3]:layers makes a pixel visit more than 1000 layers (a group counts its layers "
              "each time it is listed)!");
}

TEST(FactoriesTest, DeepNestingIsRefusedBeforeTheStackRunsOut) {
    std::string definition = "[out]\nlayers=g0\n";
    for (int i = 0; i < 2000; ++i) {
        definition +=
            "[g" + std::to_string(i) + "]\ntype=group\nlayers=g" + std::to_string(i + 1) + "\n";
    }
    TTestProject p(definition);
    // g0 to g99 make 100 levels, so the depth check fails at g100, long before all 2000 defined
    // groups are reached.
    EXPECT_EQ(p.DieMessage([&] { p.List("out"); }),
              "[g100]:layers nests layer groups more than 100 levels deep!");
}

TEST(FactoriesTest, DeepestAcceptedNestingBuildsAndSamples) {
    std::string definition = "[out]\nlayers=g0\n";
    // 100 groups, each inside the one before: as deep as the documentation allows.
    for (int i = 0; i < 100; ++i) {
        // The last group, g99, lists c instead of a further group.
        definition += "[g" + std::to_string(i) + "]\ntype=group\nlayers=" +
                      (i == 99 ? std::string("c") : "g" + std::to_string(i + 1)) + "\n";
    }
    definition += "[c]\ntype=color\ncolor=0.5, 0.25, 1\n";
    TTestProject p(definition);
    // The colour passes exactly through 100 groups that have no mode or opacity keys, so they take
    // normal and 1.0. Alpha is 1 because c gives three numbers.
    const TColorFPRec color = SampleList(p.List("out"), {0, 0, -1});
    EXPECT_EQ(color.R, 0.5f);
    EXPECT_EQ(color.G, 0.25f);
    EXPECT_EQ(color.B, 1.0f);
    EXPECT_EQ(color.A, 1.0f);
}

TEST(FactoriesTest, OutputNamedLikeAnInputLayerIsACollision) {
    TTestProject p(
        "[project]\noutput=Clouds\n[out]\nlayers=clouds\n[clouds]\ntype=color\ncolor=1,1,1\n");
    // Building the input list first creates clouds, so the output name Clouds collides with it
    // despite the capital; the message keeps the output's own spelling.
    p.List("out");
    EXPECT_EQ(p.DieMessage([&] { p.orvel->ParseLayerDefinition("project", "output", true); }),
              "Naming collision: attempting to create output layer \"Clouds\" while an input "
              "layer with this name already exists!");
}

TEST(FactoriesTest, OutputListErrors) {
    // Blank-only pieces leave no output names.
    TTestProject commas("[project]\noutput= , ,\n");
    EXPECT_EQ(
        commas.DieMessage([&] { commas.orvel->ParseLayerDefinition("project", "output", true); }),
        "[project]:output has no layer names listed!");

    // Output names keep their letter case in messages; the type value is lower-cased.
    TTestProject type("[b]\ntype=Cube\n");
    // Output types are a different set from input types. Looking up B reads section [b], but the
    // message keeps the spelling B.
    EXPECT_EQ(type.DieMessage([&] { type.orvel->OutputLayerFactory("B"); }),
              "[B]:type has unsupported value of cube ! Valid values are: sphere_map q3_cube_map "
              "gzdoom_sky cube_map view spherical_harmonics");
    // Nothing is reported between the start of construction and the failing type check.
    EXPECT_EQ(type.Transcript(), "Constructing output B ...\n");
}

TEST(FactoriesTest, OutputWithoutTypeIsASphereMap) {
    // With the quotes stripped, the type is empty and counts as not specified. OutputLayerFactory
    // then stops on the missing keys, so only the transcript up to the type note is compared.
    TTestProject p("[a]\ntype=\"\"\n");
    try {
        p.orvel->OutputLayerFactory("a");
    } catch (const EOrvelDie&) {
        // The output's own keys are missing; whatever it reports next is its business.
    }
    const std::string expected =
        "Constructing output a ...\n"
        "  [a]:type is not specified, assuming sphere_map\n";
    EXPECT_EQ(p.Transcript().substr(0, expected.size()), expected);
}

TEST(FactoriesTest, MissingOutputListAssumesOneOutputNamedSky) {
    // An empty definition has no [project] section at all.
    TTestProject p("");
    try {
        p.orvel->ParseLayerDefinition("project", "output", true);
    } catch (const EOrvelDie&) {
        // The sky output's own section is missing; whatever it reports next is its business.
    }
    const std::string expected =
        "[project]:output not specified, assuming one default output layer named \"sky\".\n"
        "Constructing output sky ...\n";
    EXPECT_EQ(p.Transcript().substr(0, expected.size()), expected);
}

// [c]:color = value, parsed as a colour.
struct TColorCase {
    const char* value;
    // The expected components, used only when message is nullptr.
    float r, g, b, a;
    const char* message;  // nullptr: parses
};

// A fourth piece that is not a number leaves alpha at 1, and values are not clamped to 0..1.
// Exponents and a bare leading point are accepted. A quoted run of blanks and commas leaves no
// numbers and fails the count. A bad number is quoted trimmed and lower-cased.
const TColorCase ColorCases[] = {
    {"1, 0.5, 0", 1, 0.5f, 0, 1, nullptr},
    {"1, 0.5, 0, abc", 1, 0.5f, 0, 1, nullptr},
    {"2, -1, 0.5, 0.25", 2, -1, 0.5f, 0.25f, nullptr},
    {"1,1E2,.5", 1, 100, 0.5f, 1, nullptr},
    // No decimal comma: "0,5" is two numbers.
    {"1, 0,5, 0", 1, 0, 5, 0, nullptr},
    {"", 0, 0, 0, 0, "[c]:color not specified!"},
    {"1, 0.5", 0, 0, 0, 0,
     "[c]:color invalid color definition, must have 3 or 4 floating point numbers separated by "
     "commas!"},
    {"1, 0.5, 0, 1, 1", 0, 0, 0, 0,
     "[c]:color invalid color definition, must have 3 or 4 floating point numbers separated by "
     "commas!"},
    {"\" , , \"", 0, 0, 0, 0,
     "[c]:color invalid color definition, must have 3 or 4 floating point numbers separated by "
     "commas!"},
    {"1, X, 0", 0, 0, 0, 0,
     "[c]:color invalid color definition, \"x\" is not a valid floating point number!"},
    {"1, 0, 0.5 0", 0, 0, 0, 0,
     "[c]:color invalid color definition, \"0.5 0\" is not a valid floating point number!"},
};

TEST(FactoriesTest, ColorDefinitions) {
    for (const TColorCase& c : ColorCases) {
        SCOPED_TRACE(c.value);
        // Each case gets its own project, so the transcript check sees only this parse.
        TTestProject p(std::string("[c]\ncolor=") + c.value + "\n");
        if (c.message != nullptr) {
            EXPECT_EQ(p.DieMessage([&] { p.orvel->ParseColorDefinition("c", "color"); }),
                      c.message);
            continue;
        }
        const TColorFPRec color = p.orvel->ParseColorDefinition("c", "color");
        EXPECT_EQ(color.R, c.r);
        EXPECT_EQ(color.G, c.g);
        EXPECT_EQ(color.B, c.b);
        EXPECT_EQ(color.A, c.a);
        // A successful colour parse reports nothing.
        EXPECT_EQ(p.Transcript(), "");
    }
}

TEST(FactoriesTest, ModeKeywords) {
    // Mode values run from 0 to LayerModeCount - 1 in the order of LayerModeKeywords, as the cast
    // in the check requires.
    for (int m = 0; m < LayerModeCount; ++m) {
        SCOPED_TRACE(LayerModeKeywords[m]);
        // Letter case and surrounding blanks do not matter.
        std::string keyword(LayerModeKeywords[m]);
        // Upper-cases the first letter by offset, which needs every keyword to start with a
        // lower-case letter, as all in ValidModes do.
        keyword[0] = static_cast<char>(keyword[0] - 'a' + 'A');
        // The value is quoted, so the leading blank and trailing tab survive until they are
        // trimmed after the quotes come off.
        TTestProject p("[x]\nmode=\" " + keyword + "\t\"\n");
        EXPECT_EQ(p.orvel->ParseMode("x"), static_cast<TLayerMode>(m));
        EXPECT_EQ(p.Transcript(), "");
    }
}

TEST(FactoriesTest, ModeDefaultsAndErrors) {
    // [x] has no mode key; [sky] and [bad] hold invalid values.
    TTestProject p("[x]\n[sky]\nmode=nonsense\n[bad]\nmode=Hard Light\n");
    // The names sky and "" return normal without reading the key, so the value nonsense is never
    // seen and nothing is reported.
    EXPECT_EQ(p.orvel->ParseMode("sky"), TLayerMode::lmNormal);
    EXPECT_EQ(p.orvel->ParseMode(""), TLayerMode::lmNormal);
    EXPECT_EQ(p.Transcript(), "");
    EXPECT_EQ(p.orvel->ParseMode("x"), TLayerMode::lmNormal);
    // Only a section that lacks the key gets the note, indented by two blanks.
    EXPECT_EQ(p.Transcript(), "  [x]:mode is not specified, assuming normal\n");
    // Only the lower-case name skips the key: outputs and input lists lower-case their names.
    EXPECT_EQ(p.DieMessage([&] { p.orvel->ParseMode("Sky"); }),
              "[Sky]:mode has invalid value nonsense! Valid values are " + ValidModes);
    EXPECT_EQ(p.DieMessage([&] { p.orvel->ParseMode("bad"); }),
              "[bad]:mode has invalid value hard light! Valid values are " + ValidModes);
}

}  // namespace
}  // namespace orvel
