/*
 * Checks what TIniFile reads from a definition given as text. It covers the string lookups of its
 * INI dialect, UTF-16 input in either byte order, binary or very large input, and the integer,
 * float and boolean reads. TTextIni opens the constructor that takes text, and every check then
 * goes through the Read calls the program uses. The StringCases table pins one behaviour of
 * section and key matching, comments, quotes, line breaks or trimming per entry.
 */
#include "app/ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "app/orvel.h"

namespace orvel {
namespace {

// Reads through the project built from text, which is how every part reads the definition.
class TTextIni : public TIniFile {
public:
    // TTextTag selects the TIniFile constructor that takes the definition's bytes.
    explicit TTextIni(std::string_view text) : TIniFile(TTextTag{}, text) {}
};

struct TStringCase {
    const char* label;
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
};

// Section and key names fold ASCII case only and are not trimmed inside the brackets. The first
// section and the first key of a name win. A ; starts a comment only at the start of a line, so a
// header followed by one is no header, and the keys after it stay in the section before. Quotes
// come off only as one matching pair around the whole value.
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
    // With an empty default, a missing key and an empty value look alike, so cases expect ""
    // wherever nothing is found.
    EXPECT_EQ(ini.ReadString(c.section, c.key, ""), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Dialect, IniReadString, testing::ValuesIn(StringCases),
                         [](const auto& test) { return std::string(test.param.label); });

// UTF-16 bytes of `units` after the byte-order mark, in the given order.
std::string Utf16Bytes(std::u16string_view units, bool big_endian) {
    // The byte-order mark FE FF marks big-endian order, FF FE little-endian order.
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : units) {
        // Splits each 16-bit unit into its high and low byte, then writes them in the chosen
        // order.
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

TEST(IniUtf16, BothByteOrdersDecode) {
    EXPECT_EQ(TTextIni(Utf16Bytes(u"[s]\r\nk=v", false)).ReadString("s", "k", ""), "v");
    EXPECT_EQ(TTextIni(Utf16Bytes(u"[s]\nk=v", true)).ReadString("s", "k", ""), "v");
    // é, U+00E9, comes out as its two UTF-8 bytes C3 A9.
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
    // The lone surrogate and the odd trailing byte each become U+FFFD (EF BF BD), while the pair
    // D83D DE00 becomes the four UTF-8 bytes of U+1F600.
    EXPECT_EQ(TTextIni(text).ReadString("s", "k", ""), "\xEF\xBF\xBDv\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(IniRobustness, BinaryJunkAndHugeLinesNeitherCrashNorHang) {
    std::string junk;
    for (int i = 0; i < 1 << 16; ++i) {
        // 7919 is odd, so the low byte of i times 7919 runs through all 256 values in every 256
        // steps.
        junk.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    TTextIni a(junk);
    EXPECT_EQ(a.ReadString("s", "k", "d"), "d");
    // A 10 MiB value must come back whole, in one piece.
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
    // S7 folds to s7, so this later section is ignored and k still reads 7.
    text += "[S7]\nk=again\n";
    TTextIni ini(text);
    EXPECT_EQ(ini.ReadString("s199999", "k", ""), "199999");
    EXPECT_EQ(ini.ReadString("s7", "k", ""), "7");
    // A name past the last section falls back to the default.
    EXPECT_EQ(ini.ReadString("s200000", "k", "none"), "none");
}

// The number syntax itself is tested in tests/text/; here, that a read uses it, trims the value
// and falls back to the default when the text is not a number.
TEST(IniReadNumbers, ParsedTrimmedOrDefault) {
    // $10 is hexadecimal for 16, and the blank after 7 is trimmed. 12a has text after its digits,
    // and 1,0 uses a comma, which is no decimal point, so both fall back to the default.
    TTextIni ini("[s]\ni=$10\nt=7 \nbad=12a\nf=-2.5e2\ng= 1.25 \nh=1,0\n");
    EXPECT_EQ(ini.ReadInteger("s", "i", 42), 16);
    EXPECT_EQ(ini.ReadInteger("s", "t", 42), 7);
    EXPECT_EQ(ini.ReadInteger("s", "bad", 42), 42);
    EXPECT_EQ(ini.ReadInteger("s", "missing", 42), 42);
    EXPECT_EQ(ini.ReadFloat("s", "f", 1.0), -250.0);
    EXPECT_EQ(ini.ReadFloat("s", "g", 1.0), 1.25);
    EXPECT_EQ(ini.ReadFloat("s", "h", 1.0), 1.0);
    EXPECT_EQ(ini.ReadFloat("s", "missing", 1.0), 1.0);
}

TEST(IniReadBool, OnlyALeadingOneIsTrue) {
    // Only the first character decides: 10 is true, while true and yes are false. An empty value,
    // quoted or not, gives the default, and the apostrophes come off '1' before the check.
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
    // A missing key also gives the default.
    EXPECT_TRUE(missing.ReadBool("s", "debug", true));
}

}  // namespace
}  // namespace orvel
