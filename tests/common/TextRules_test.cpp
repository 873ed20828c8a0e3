/*
 * Tests three text helpers, each on a table of cases. ApplicationTitle takes the last path part
 * after either kind of slash and stops at its first dot; it keeps the first byte and lowercases
 * the ASCII letters after it. ErrorReportText adds a full stop only when the last byte sorts after
 * '.'. ShownErrorText fits a message to a number of characters by cutting inside the quoted value
 * with an ellipsis, so the closing words and the full stop survive.
 */
#include "common/TextRules.h"

#include <gtest/gtest.h>

#include <string>

namespace homepanel {
namespace {

// One case: the name labels the test, the input goes in, and the expected text must match exactly.
struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Uses the case name as the suffix of each test's name.
const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

class ApplicationTitleTest : public testing::TestWithParam<TextCase> {};

TEST_P(ApplicationTitleTest, TakesTheCutNameWithTheRestInLowerCase)
{
    EXPECT_EQ(ApplicationTitle(GetParam().input), GetParam().expected);
}

// Only the first dot of the last part cuts, so a dot in a folder doesn't count. A name that starts
// with a dot gives an empty title, as does a path that ends with a separator.
INSTANTIATE_TEST_SUITE_P(Paths, ApplicationTitleTest,
                         testing::Values(TextCase{"WindowsPath", "C:\\Apps\\MyPanel.Demo.exe", "Mypanel"},
                                         TextCase{"UnixPath", "/opt/hp/homepanel", "homepanel"},
                                         TextCase{"AllCapitals", "/opt/hp/HOMEPANEL", "Homepanel"},
                                         TextCase{"LowerFirstStaysLower", "quvo-Pad.exe", "quvo-pad"},
                                         TextCase{"MixedSeparators", "C:/Apps\\sub/QUVO-Pad.exe", "Quvo-pad"},
                                         TextCase{"DotInFolderIgnored", "/a.b/Panel", "Panel"},
                                         TextCase{"NameStartingWithDot", "/opt/.Hidden", ""},
                                         TextCase{"NonAsciiUntouched", "/opt/\xC3\x84rger\xC3\x84.exe",
                                                  "\xC3\x84rger\xC3\x84"},
                                         TextCase{"Empty", "", ""}, TextCase{"EndsWithSeparator", "/opt/hp/", ""}),
                         kCaseName);

class ErrorReportTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorReportTextTest, AppendsAFullStopAfterCharactersSortingAfterIt)
{
    EXPECT_EQ(ErrorReportText(GetParam().input), GetParam().expected);
}

// Bytes compare as unsigned. '/' (0x2F) sorts after '.' (0x2E) and gets a stop, while a quote,
// '!', ')' or a blank sorts before and gets none. The last byte of a multi-byte UTF-8 character
// lies above 0x7F and so gets one.
INSTANTIATE_TEST_SUITE_P(Messages, ErrorReportTextTest,
                         testing::Values(TextCase{"EndsWithLetter", "'abc' is not a valid integer value",
                                                  "'abc' is not a valid integer value."},
                                         TextCase{"EndsWithQuote", "'4197a'", "'4197a'"},  // '\'' sorts before '.'
                                         TextCase{"EndsWithFullStop", "Done.", "Done."},
                                         TextCase{"EndsWithExclamation", "Failed!", "Failed!"},
                                         TextCase{"EndsWithParenthesis", "(code 5)", "(code 5)"},
                                         TextCase{"EndsWithBlank", "Failed ", "Failed "},
                                         TextCase{"EndsWithSlash", "a/", "a/."},  // '/' is the character after '.'
                                         TextCase{"EndsWithDigit", "code 5", "code 5."},
                                         TextCase{"EndsWithNonAscii", "Relay-Connect Failed\xEF\xBC\x81",
                                                  "Relay-Connect Failed\xEF\xBC\x81."},
                                         TextCase{"Empty", "", ""}),
                         kCaseName);

// maxCharacters counts characters, not bytes: the ellipsis and each two-byte letter count as one.
struct ShownErrorCase {
    const char* name;
    std::string message;
    std::size_t maxCharacters;
    std::string expected;
};

void PrintTo(const ShownErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShownErrorTextTest : public testing::TestWithParam<ShownErrorCase> {};

TEST_P(ShownErrorTextTest, CutsInsideTheQuotedValueAndKeepsTheClosingWords)
{
    EXPECT_EQ(ShownErrorText(GetParam().message, GetParam().maxCharacters), GetParam().expected);
}

// The ellipsis character, three bytes in UTF-8.
const std::string kEllipsis = "\xE2\x80\xA6";

// In the second case, 1 quote, 7 digits, the ellipsis and the 31 characters of "' is not a valid
// integer value." make 40. The quoted value ends at its last quote, so quotes inside it belong to
// the value. When no quoted value can take the cut, the end is cut instead and no full stop is
// added.
INSTANTIATE_TEST_SUITE_P(
    Messages, ShownErrorTextTest,
    testing::Values(
        ShownErrorCase{"ShortEnoughStaysWhole", "'12' is not a valid integer value", 35,
                       "'12' is not a valid integer value."},
        ShownErrorCase{"LongValueIsCutInsideTheQuotes", "'" + std::string(100, '7') + "' is not a valid integer value",
                       40, "'" + std::string(7, '7') + kEllipsis + "' is not a valid integer value."},
        ShownErrorCase{"QuoteInsideTheValue", "'1'2'3456789' is not a valid integer value", 40,
                       "'1'2'345" + kEllipsis + "' is not a valid integer value."},
        ShownErrorCase{"NulBytesStay", std::string("'1") + '\0' + "2345' is a bad value", 21,
                       std::string("'1") + '\0' + kEllipsis + "' is a bad value."},
        ShownErrorCase{"CharactersAreNotSplit", "'\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4' x", 7,
                       "'\xC3\xA4" + kEllipsis + "' x."},
        ShownErrorCase{"NoQuotedValueLosesItsEnd", std::string(50, 'a'), 10, std::string(9, 'a') + kEllipsis},
        ShownErrorCase{"QuotedValueTooShortForTheCut", "'1' " + std::string(50, 'b'), 10, "'1' bbbbb" + kEllipsis}),
    kCaseName);

}  // namespace
}  // namespace homepanel
