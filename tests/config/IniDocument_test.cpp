/*
 * Checks how IniDocument::Parse turns raw file bytes into sections and keys, and how Find,
 * ReadString and HasSection answer lookups on the result. Most checks are table rows: each
 * LookupCase carries file bytes, a section, a key and the value expected, or kMissing when the
 * lookup must fail, and one parameterised test parses and looks up each row. Separate tests cover
 * the 2047-character cut on values, ReadString's default, random input giving well-formed UTF-8,
 * and when a section counts as present. Utf16File builds UTF-16 inputs with their byte-order mark,
 * so encoding rows can be written as ordinary text.
 */
#include "config/IniDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace homepanel {
namespace {

using namespace std::string_literals;

// Picks which byte of each 16-bit unit Utf16File writes first.
enum class ByteOrder { LittleEndian, BigEndian };

// The bytes of a UTF-16 file with its byte-order mark.
std::string Utf16File(std::u16string_view text, ByteOrder order)
{
    // The byte-order mark is written in the chosen order, so the reader must detect the order from
    // these first two bytes alone.
    std::string bytes = order == ByteOrder::LittleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t unit : text) {
        // Each unit is split into its low and high byte; for unit 0x1234, little-endian writes 34
        // 12 and big-endian writes 12 34. A character beyond the BMP is already two surrogate
        // units in the u16 string and is written unit by unit.
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += order == ByteOrder::LittleEndian ? low : high;
        bytes += order == ByteOrder::LittleEndian ? high : low;
    }
    // ASCII text yields zero high bytes, which std::string keeps, so the result must stay a
    // std::string and not become a C string.
    return bytes;
}

// Named so a table row reads as "the lookup must fail"; an engaged empty view instead means the
// key is present with an empty value.
constexpr std::optional<std::string_view> kMissing = std::nullopt;

// One table row; section and key are views of string literals, while fileBytes owns its bytes
// because Utf16File builds them at run time.
struct LookupCase {
    const char* name;
    std::string fileBytes;
    std::string_view section;
    std::string_view key;
    std::optional<std::string_view> expected;
};

// Prints only the row's name, so a failure report names the case instead of dumping its bytes.
void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniDocumentTest : public testing::TestWithParam<LookupCase> {};

TEST_P(IniDocumentTest, FindsTheValueAsTheReaderDefinesIt)
{
    const LookupCase& c = GetParam();
    // Parse takes the whole file's bytes, including any byte-order mark, and Find gives nothing
    // when the section or key is absent.
    const std::optional<std::string> found = IniDocument::Parse(c.fileBytes).Find(c.section, c.key);
    if (c.expected) {
        ASSERT_TRUE(found.has_value()) << "key not found";
        EXPECT_EQ(*found, *c.expected);
    } else {
        // The streamed message is evaluated only when the assertion fails, that is only when found
        // holds a value, so dereferencing it here is fine.
        EXPECT_FALSE(found.has_value()) << "unexpectedly found: " << *found;
    }
}

// Gives each instantiated test the row's name as its suffix; gtest accepts only letters, digits
// and underscores there, and the names must be unique within a suite.
const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

// Line rules: section and key names match without regard to case, blanks around headers, keys and
// values are trimmed, the first '=' splits, ';' starts a comment only at the start of a line, the
// first occurrence of a key wins even when its section is repeated, and keys before any header are
// not found.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniDocumentTest,
    testing::Values(LookupCase{"Plain", "[S]\nKey=value\n", "S", "Key", "value"},
                    LookupCase{"NamesIgnoreCase", "[network_config]\nip=1.2.3.4\n", "NetWork_Config", "IP", "1.2.3.4"},
                    LookupCase{"QueryIgnoresCase", "[NetWork_Config]\nIP=1.2.3.4\n", "NETWORK_CONFIG", "ip", "1.2.3.4"},
                    LookupCase{"NoLineEndAtEnd", "[S]\nKey=value", "S", "Key", "value"},
                    LookupCase{"CrLfLineEnds", "[S]\r\nKey=value\r\nOther=x\r\n", "S", "Key", "value"},
                    LookupCase{"BlanksAroundHeader", "  [ S ]  \nKey=value\n", "S", "Key", "value"},
                    LookupCase{"TextAfterHeaderIgnored", "[S] ; the section\nKey=value\n", "S", "Key", "value"},
                    LookupCase{"BlanksAroundKey", "[S]\n\t Key \t= value\n", "S", "Key", "value"},
                    LookupCase{"BlanksInsideKeyKept", "[S]\nSoftware title=x\n", "S", "Software title", "x"},
                    LookupCase{"FirstEqualsSplits", "[S]\nKey=a=b\n", "S", "Key", "a=b"},
                    LookupCase{"BlanksInsideValueKept", "[S]\nKey=  a  b  \n", "S", "Key", "a  b"},
                    LookupCase{"InlineSemicolonIsValue", "[S]\nKey=4197 ; relay\n", "S", "Key", "4197 ; relay"},
                    LookupCase{"PresentButEmpty", "[S]\nKey=\n", "S", "Key", ""},
                    LookupCase{"PresentButBlank", "[S]\nKey=   \n", "S", "Key", ""},
                    LookupCase{"FirstOccurrenceWins", "[S]\nKey=first\nKey=second\n", "S", "Key", "first"},
                    LookupCase{"RepeatedSectionMerged", "[S]\nA=1\n[T]\n[s]\nKey=2\n", "S", "Key", "2"},
                    LookupCase{"FirstWinsAcrossRepeats", "[S]\nKey=1\n[T]\n[S]\nKey=2\n", "S", "Key", "1"},
                    LookupCase{"CommentLine", "[S]\n;Key=commented\nKey=real\n", "S", "Key", "real"},
                    LookupCase{"IndentedComment", "[S]\n  ;Key=commented\n", "S", "Key", kMissing},
                    LookupCase{"OutsideAnySection", "Key=loose\n[S]\n", "S", "Key", kMissing},
                    LookupCase{"OtherSection", "[Device_Config]\nIP=1.2.3.4\n", "NetWork_Config", "IP", kMissing},
                    LookupCase{"LineWithoutEquals", "[S]\nKey\n", "S", "Key", kMissing},
                    LookupCase{"EmptyKeyIgnored", "[S]\n=value\n", "S", "", kMissing},
                    LookupCase{"UnclosedHeaderNamesSection", "[S\nKey=value\n", "S", "Key", "value"},
                    LookupCase{"EmptyDocument", "", "S", "Key", kMissing}),
    kCaseName);

// After trimming, one matching pair of double or single quotes around the whole value is removed;
// blanks inside the pair are kept, and a lone or mismatched quote stays part of the value.
INSTANTIATE_TEST_SUITE_P(
    Quotes, IniDocumentTest,
    testing::Values(LookupCase{"DoubleQuotes", "[S]\nKey=\"4197\"\n", "S", "Key", "4197"},
                    LookupCase{"SingleQuotes", "[S]\nKey='4197'\n", "S", "Key", "4197"},
                    LookupCase{"QuotesAfterTrim", "[S]\nKey=  \"4197\"  \n", "S", "Key", "4197"},
                    LookupCase{"BlanksInsideQuotesKept", "[S]\nKey=\" 4197 \"\n", "S", "Key", " 4197 "},
                    LookupCase{"OnlyOnePairRemoved", "[S]\nKey=\"\"x\"\"\n", "S", "Key", "\"x\""},
                    LookupCase{"MismatchedQuotesKept", "[S]\nKey=\"x'\n", "S", "Key", "\"x'"},
                    LookupCase{"LoneQuoteKept", "[S]\nKey=\"\n", "S", "Key", "\""},
                    LookupCase{"EmptyQuotes", "[S]\nKey=\"\"\n", "S", "Key", ""},
                    LookupCase{"InnerQuotesKept", "[S]\nKey=a \"b\" c\n", "S", "Key", "a \"b\" c"}),
    kCaseName);

// Every result is UTF-8: a UTF-8 mark is skipped, UTF-16 in either order is converted, an unpaired
// surrogate is replaced, and an odd trailing byte is dropped. When bytes are not valid UTF-8
// (truncated, overlong or an encoded surrogate), each of those bytes comes back as its own
// two-byte character, as the last three rows' expected values show.
INSTANTIATE_TEST_SUITE_P(
    Encodings, IniDocumentTest,
    testing::Values(
        LookupCase{"Utf8WithoutBom",
                   "[S]\nKey=K\xC3\xBC"
                   "che\n",
                   "S", "Key",
                   "K\xC3\xBC"
                   "che"},
        LookupCase{"Utf8Bom",
                   "\xEF\xBB\xBF[S]\nKey=K\xC3\xBC"
                   "che\n",
                   "S", "Key",
                   "K\xC3\xBC"
                   "che"},
        LookupCase{"Utf8BomThenSectionFound", "\xEF\xBB\xBF[S]\nKey=v\n", "S", "Key", "v"},
        LookupCase{"Utf16LittleEndian", Utf16File(u"[S]\r\nKey=K\u00FCche \u6E29\u5EA6\r\n", ByteOrder::LittleEndian),
                   "S", "Key",
                   "K\xC3\xBC"
                   "che \xE6\xB8\xA9\xE5\xBA\xA6"},
        LookupCase{"Utf16BigEndian", Utf16File(u"[S]\nKey=K\u00FCche\n", ByteOrder::BigEndian), "S", "Key",
                   "K\xC3\xBC"
                   "che"},
        LookupCase{"Utf16SurrogatePair", Utf16File(u"[S]\nKey=\U0001F4A1\n", ByteOrder::LittleEndian), "S", "Key",
                   "\xF0\x9F\x92\xA1"},
        LookupCase{"Utf16UnpairedSurrogate",
                   Utf16File(u"[S]\nKey=a\xD800"
                             u"b\n",
                             ByteOrder::LittleEndian),
                   "S", "Key",
                   "a\xEF\xBF\xBD"
                   "b"},
        LookupCase{"Utf16OddTrailingByte", Utf16File(u"[S]\nKey=v", ByteOrder::LittleEndian) + "\x41", "S", "Key", "v"},
        LookupCase{"Latin1Byte",
                   "[S]\nKey=K\xFC"
                   "che\n",
                   "S", "Key",
                   "K\xC3\xBC"
                   "che"},
        LookupCase{"TruncatedSequence", "[S]\nKey=a\xE6\xB8\n", "S", "Key", "a\xC3\xA6\xC2\xB8"},
        LookupCase{"OverlongSequence", "[S]\nKey=\xC0\xAF\n", "S", "Key", "\xC3\x80\xC2\xAF"},
        LookupCase{"EncodedSurrogate", "[S]\nKey=\xED\xA0\x80\n", "S", "Key", "\xC3\xAD\xC2\xA0\xC2\x80"}),
    kCaseName);

// The limit counts characters, not bytes: a multi-byte character that is the 2047th is kept whole,
// quotes removed from the value do not count, and cutting a long value must not disturb the line
// after it.
TEST(IniDocumentLengthTest, CutsValuesToTheirFirst2047Characters)
{
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    const std::string twoByte = "\xC3\xA9";           // é
    const std::string fourByte = "\xF0\x9F\x92\xA1";  // one character beyond the BMP
    // 3000 two-byte characters make 6000 bytes; the expected result is the first 2047 of them,
    // 4094 bytes.
    std::string manyTwoByte;
    for (int i = 0; i < 3000; ++i)
        manyTwoByte += twoByte;

    // In MultiByteAtTheEdge, 2046 'a' plus the two-byte character is 2047 characters but 2048
    // bytes, so keeping that character and dropping the 'x' shows the cut is by character.
    const Case cases[] = {
        {"ExactlyAtLimit", std::string(2047, 'a'), std::string(2047, 'a')},
        {"OneOver", std::string(2048, 'a'), std::string(2047, 'a')},
        {"FarOver", std::string(100000, 'a'), std::string(2047, 'a')},
        {"MultiByteAtTheEdge", std::string(2046, 'a') + twoByte + "x", std::string(2046, 'a') + twoByte},
        {"FourByteAtTheEdge", std::string(2046, 'a') + fourByte + "x", std::string(2046, 'a') + fourByte},
        {"AllMultiByte", manyTwoByte, manyTwoByte.substr(0, 2047 * twoByte.size())},
        {"QuotesDoNotCount", "\"" + std::string(2047, 'a') + "\"", std::string(2047, 'a')},
    };
    for (const Case& c : cases) {
        // Next follows the long value so that the cut is checked to drop only the rest of the Key
        // line.
        const std::string file = "[S]\nKey=" + c.value + "\nNext=after\n";
        const IniDocument document = IniDocument::Parse(file);
        EXPECT_EQ(document.ReadString("S", "Key", "default"), c.expected) << c.name;
        EXPECT_EQ(document.ReadString("S", "Next", "default"), "after") << c.name;
    }
}

// An empty value is a present value: only a missing key, a missing section or a document built
// without parsing yields the default.
TEST(IniDocumentReadStringTest, GivesTheDefaultOnlyWhenTheKeyIsMissing)
{
    const IniDocument document = IniDocument::Parse("[S]\nEmpty=\nSet=x\n");
    EXPECT_EQ(document.ReadString("S", "Empty", "default"), "");
    EXPECT_EQ(document.ReadString("S", "Set", "default"), "x");
    EXPECT_EQ(document.ReadString("S", "Missing", "default"), "default");
    EXPECT_EQ(document.ReadString("T", "Set", "default"), "default");
    EXPECT_EQ(IniDocument().ReadString("S", "Set", "default"), "default");
}

// Random bytes follow the key under each starting mark; a UTF-16 mark makes the rest read as
// UTF-16, so the key may not be found, and then nothing is checked for that round.
TEST(IniDocumentRobustnessTest, AnyBytesParseAndGiveValidUtf8)
{
    // Every result must be well-formed UTF-8, so a caller can hand it to any text API.
    auto isValidUtf8 = [](std::string_view text) {
        // Checks structure only: the lead byte sets the length and each following byte must have
        // the form 10xxxxxx. For lead 0xE6, 0xE6 >> 4 is 14, so three bytes are expected.
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const std::size_t length = lead < 0x80         ? 1
                                       : (lead >> 5) == 6  ? 2
                                       : (lead >> 4) == 14 ? 3
                                       : (lead >> 3) == 30 ? 4
                                                           : 0;
            if (length == 0 || i + length > text.size())
                return false;
            for (std::size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                    return false;
            i += length;
        }
        return true;
    };

    // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(20201202);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string prefixes[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    // round % 4 cycles the prefixes, so each of the four gets 100 rounds.
    for (int round = 0; round < 400; ++round) {
        std::string bytes = prefixes[round % 4] + "[S]\nKey=";
        for (int i = 0; i < 64; ++i)
            bytes += static_cast<char>(byte(random));
        const IniDocument document = IniDocument::Parse(bytes);
        const std::optional<std::string> value = document.Find("S", "Key");
        if (value) {
            EXPECT_TRUE(isValidUtf8(*value)) << "round " << round;
        }
    }
    // All byte values except '\n', so every one of them stays on the Key line; the zero byte
    // survives because everyByte is a std::string.
    std::string everyByte;
    for (int b = 0; b < 256; ++b)
        if (b != '\n')
            everyByte += static_cast<char>(b);
    const std::optional<std::string> value = IniDocument::Parse("[S]\nKey=" + everyByte).Find("S", "Key");
    // Without a mark these bytes are read as one line, so the key must be found here, unlike in
    // the random rounds.
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(isValidUtf8(*value));
}

// A section counts once it gave a key: a header alone, or a file read as one
// long line (CR-only line ends), gives none.
TEST(IniDocumentSectionTest, CountsASectionOnlyWhenItGaveAKey)
{
    const IniDocument document = IniDocument::Parse("[Keys]\nA=1\n[Empty]\n; B=2\n[Cr]\rC=3\r");
    EXPECT_TRUE(document.HasSection("Keys"));
    // Section lookup ignores case like key lookup; "Empty" has only a comment line under it, so it
    // gave no key.
    EXPECT_TRUE(document.HasSection("kEYS"));
    EXPECT_FALSE(document.HasSection("Empty"));
    EXPECT_FALSE(document.HasSection("Cr"));
    EXPECT_FALSE(document.HasSection("Absent"));
}

}  // namespace
}  // namespace homepanel
