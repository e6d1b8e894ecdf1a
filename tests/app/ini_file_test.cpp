#include "app/ini_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/orvel.h"

namespace orvel {
namespace {

// Reads through the project built from text, which is how every part reads the definition.
class TTextIni : public TIniFile {
public:
    explicit TTextIni(std::string_view text) : TIniFile(TTextTag{}, text) {}
};

struct TStringCase {
    const char* label;
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
};

const TStringCase StringCases[] = {
    {"SectionCaseIgnored", "[Project]\ninput_path=x\n", "project", "input_path", "x"},
    {"KeyCaseIgnored", "[PROJECT]\nInput_Path=x\n", "project", "input_path", "x"},
    {"BlanksInSectionNameCount", "[ project ]\ninput_path=x\n", "project", "input_path", ""},
    {"OnlyFirstSectionRead", "[project]\na=1\n[project]\ninput_path=x\n", "project", "input_path",
     ""},
    {"FirstDuplicateKeyWins", "[project]\ninput_path=a\ninput_path=b\n", "project", "input_path",
     "a"},
    {"SemicolonLaterIsText", "[s]\nkey=value ; note\n", "s", "key", "value ; note"},
    {"SplitAtFirstEquals", "[s]\na = b = c\n", "s", "a", "b = c"},
    {"DoubleQuotesStripped", "[s]\nbitmap=\"my sky.png\"\n", "s", "bitmap", "my sky.png"},
    {"ApostrophesStripped", "[s]\nbitmap=' x '\n", "s", "bitmap", " x "},
    {"MismatchedQuotesKept", "[s]\nbitmap='a\"\n", "s", "bitmap", "'a\""},
    {"SingleQuoteCharKept", "[s]\nk=\"\n", "s", "k", "\""},
    {"OnePairOnly", "[s]\nk=\"\"x\"\"\n", "s", "k", "\"x\""},
    {"CommentLineIgnored", "[s]\n;k=1\nk=2\n", "s", "k", "2"},
    {"HeaderWithCommentIsNoHeader", "[a]\nk=1\n[b] ; c\nk2=2\n", "a", "k2", "2"},
    {"EntriesBeforeHeaderIgnored", "k=1\n[s]\n", "s", "k", ""},
    {"EmptySectionNeverFound", "[]\nk=1\n", "", "k", ""},
    {"EmptyKeyNeverFound", "[s]\n=5\n", "s", "", ""},
    {"SemicolonKeyNeverFound", "[s]\n;k=5\n", "s", ";k", ""},
    {"CarriageReturnsOnly", "[s]\rk=1\rj=2\r", "s", "j", "2"},
    {"CrLf", "[s]\r\nk=1\r\nj=2", "s", "j", "2"},
    {"LastLineWithoutBreak", "[s]\nk=last", "s", "k", "last"},
    {"Utf8Bom", "\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "1"},
    {"NoFoldingBeyondAscii", "[\xC4]\nk=1\n", "\xE4", "k", ""},
    {"ValueTrimmed", "[s]\n  k  =  \t v w \t\n", "s", "k", "v w"},
    {"UnclosedHeaderIgnored", "[a]\n[s\nk=1\n", "a", "k", "1"},
};

class IniReadString : public testing::TestWithParam<TStringCase> {};

TEST_P(IniReadString, FindsWhatTheDialectSays) {
    const TStringCase& c = GetParam();
    TTextIni ini(c.text);
    EXPECT_EQ(ini.ReadString(c.section, c.key, ""), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Dialect, IniReadString, testing::ValuesIn(StringCases),
                         [](const auto& test) { return std::string(test.param.label); });

// UTF-16 bytes of `units` after the byte-order mark, in the given order.
std::string Utf16Bytes(std::u16string_view units, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : units) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

TEST(IniUtf16, BothByteOrdersDecode) {
    EXPECT_EQ(TTextIni(Utf16Bytes(u"[s]\r\nk=v", false)).ReadString("s", "k", ""), "v");
    EXPECT_EQ(TTextIni(Utf16Bytes(u"[s]\nk=v", true)).ReadString("s", "k", ""), "v");
    EXPECT_EQ(TTextIni(Utf16Bytes(u"[s]\nk=\u00e9", false)).ReadString("s", "k", ""), "\xC3\xA9");
}

TEST(IniUtf16, LoneSurrogatesAndOddBytesDoNotBreakDecoding) {
    // A lone high surrogate, then a valid pair (U+1F600), then an odd trailing byte.
    std::u16string units = u"[s]\nk=";
    units += static_cast<char16_t>(0xD800);
    units += u"v";
    units += static_cast<char16_t>(0xD83D);
    units += static_cast<char16_t>(0xDE00);
    const std::string text = Utf16Bytes(units, false) + "!";
    EXPECT_EQ(TTextIni(text).ReadString("s", "k", ""), "\xEF\xBF\xBDv\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(IniRobustness, BinaryJunkAndHugeLinesNeitherCrashNorHang) {
    std::string junk;
    for (int i = 0; i < 1 << 16; ++i) {
        junk.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    TTextIni a(junk);
    EXPECT_EQ(a.ReadString("s", "k", "d"), "d");
    const std::string huge = "[s]\nk=" + std::string(10 << 20, 'x');
    TTextIni b(huge);
    EXPECT_EQ(b.ReadString("s", "k", "").size(), std::size_t{10} << 20);
    // NUL is a blank like every byte below 33: it is trimmed, never kept inside names.
    const std::string nuls("[s]\0\nk=\0v\n", 10);
    TTextIni c(nuls);
    EXPECT_EQ(c.ReadString("s", "k", "d"), "v");
}

TEST(IniRobustness, ManySectionsKeepFirstOfEachName) {
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "[s" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
    }
    text += "[S7]\nk=again\n";
    TTextIni ini(text);
    EXPECT_EQ(ini.ReadString("s199999", "k", ""), "199999");
    EXPECT_EQ(ini.ReadString("s7", "k", ""), "7");
    EXPECT_EQ(ini.ReadString("s200000", "k", "none"), "none");
}

struct TIntegerCase {
    const char* text;
    bool ok;
    std::int32_t value;
};

const TIntegerCase IntegerCases[] = {
    {"16", true, 16},
    {"$10", true, 16},
    {"0x10", true, 16},
    {"0X1f", true, 31},
    {"x10", true, 16},
    {"X10", true, 16},
    {"%101", true, 5},
    {"&17", true, 15},
    {"-3", true, -3},
    {"+3", true, 3},
    {" \t7", true, 7},
    {"2147483647", true, 2147483647},
    {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
    {"2147483648", false, 0},
    {"$FFFFFFFF", true, -1},
    {"$100000000", false, 0},
    {"-$1", true, -1},
    {"7.5", false, 0},
    {"1e3", false, 0},
    {"", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"12a", false, 0},
    {"%102", false, 0},
    {"&8", false, 0},
    {"99999999999999999999", false, 0},
};

TEST(IniReadInteger, SyntaxAndLimits) {
    for (const TIntegerCase& c : IntegerCases) {
        SCOPED_TRACE(c.text);
        std::int32_t v = 12345;
        ASSERT_EQ(ParseIntegerText(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
        TTextIni ini(std::string("[s]\nk=") + c.text + "\n");
        EXPECT_EQ(ini.ReadInteger("s", "k", 42), c.ok ? c.value : 42);
    }
    std::int32_t v = 0;
    EXPECT_FALSE(ParseIntegerText("7 ", v));  // nothing may follow the digits
    EXPECT_EQ(TTextIni("[s]\nk=7 \n").ReadInteger("s", "k", 42), 7);  // the value is trimmed
}

struct TFloatCase {
    const char* text;
    bool ok;
    double value;
};

const TFloatCase FloatCases[] = {
    {".5", true, 0.5},
    {"5.", true, 5.0},
    {"-2.5e2", true, -250},
    {"+1E-2", true, 0.01},
    {"3e+1", true, 30},
    {" 1.25 ", true, 1.25},
    {"1,0", false, 0},
    {"1.0.0", false, 0},
    {"1 0", false, 0},
    {"10deg", false, 0},
    {"", false, 0},
    {"-", false, 0},
    {".", false, 0},
    {"1e", false, 0},
    {"e5", false, 0},
    {"0x10", false, 0},
    {"1e999", true, HUGE_VAL},
    {"1e-999", true, 0.0},
};

TEST(IniReadFloat, SyntaxAndDefaults) {
    for (const TFloatCase& c : FloatCases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        ASSERT_EQ(ParseFloatText(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
        TTextIni ini(std::string("[s]\nk=") + c.text + "\n");
        EXPECT_EQ(ini.ReadFloat("s", "k", 1.0), c.ok ? c.value : 1.0);
    }
}

TEST(IniReadFloat, InfinityAndNanInAnyCase) {
    double v = 0;
    ASSERT_TRUE(ParseFloatText("inf", v));
    EXPECT_EQ(v, HUGE_VAL);
    ASSERT_TRUE(ParseFloatText("-INF", v));
    EXPECT_EQ(v, -HUGE_VAL);
    ASSERT_TRUE(ParseFloatText("NaN", v));
    EXPECT_TRUE(std::isnan(v));
    EXPECT_FALSE(ParseFloatText("infinity", v));
}

TEST(IniReadBool, OnlyALeadingOneIsTrue) {
    const struct {
        const char* value;
        bool deflt, expected;
    } cases[] = {{"1", false, true},   {"10", false, true},  {"true", true, false},
                 {"2", true, false},   {"", true, true},     {"", false, false},
                 {"yes", true, false}, {"\"\"", true, true}, {"'1'", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TTextIni ini(std::string("[s]\ndebug=") + c.value + "\n");
        EXPECT_EQ(ini.ReadBool("s", "debug", c.deflt), c.expected);
    }
    TTextIni missing("");
    EXPECT_TRUE(missing.ReadBool("s", "debug", true));
}

}  // namespace
}  // namespace orvel
