// TryStrToInt against a reference that reads the conversion rule in another
// shape than the code does, so one misreading cannot sit in both: the text is
// recognised by a transition table over character classes, the range is
// checked by comparing digit texts with the limits written out, and the value
// comes from std::from_chars. The failure message must quote the whole text.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "common/IntegerText.h"

namespace {

using homepanel::fuzz::CLiteral;

// The accepted texts, as a language:  blank* [+-]? ( dec+ | ($ | x | X | 0x | 0X) hex+ )
// where blank is code 32 only. One row per state, one column per class of
// character; every cell names the next state and what the character was.

enum Class : std::uint8_t { kBlank, kSign, kZero, kOneToNine, kHexLetter, kLetterX, kDollar, kOther, kClassCount };

Class ClassOf(char ch)
{
    switch (ch) {
    case ' ': return kBlank;
    case '+':
    case '-': return kSign;
    case '0': return kZero;
    case 'x':
    case 'X': return kLetterX;
    case '$': return kDollar;
    default: break;
    }
    if (ch >= '1' && ch <= '9')
        return kOneToNine;
    if ((ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))
        return kHexLetter;
    return kOther;
}

enum State : std::uint8_t {
    kLeading,      // nothing but blanks so far
    kSigned,       // the sign has been read
    kLoneZero,     // a first "0": the decimal number 0 or the start of "0x"
    kDecimal,      // inside decimal digits
    kHexPrefix,    // after "$", "x", "X", "0x" or "0X", no hex digit yet
    kHexadecimal,  // inside hex digits
    kRejected,     // the text can no longer be a number
    kStateCount
};

enum Role : std::uint8_t {
    kIgnored,    // a leading blank
    kSignChar,   // the sign
    kDigit,      // a digit of the number
    kStartsHex,  // "$", "x" or "X": a "0" read before it was the start of "0x", not a digit
    kNone,       // no role; the text is rejected
};

struct Step {
    State next;
    Role role;
};

// The steps the table is made of, named by where they lead.
constexpr Step kSkipBlank{kLeading, kIgnored};
constexpr Step kToSign{kSigned, kSignChar};
constexpr Step kToLoneZero{kLoneZero, kDigit};
constexpr Step kToDecimal{kDecimal, kDigit};
constexpr Step kToHexPrefix{kHexPrefix, kStartsHex};
constexpr Step kToHex{kHexadecimal, kDigit};
constexpr Step kNo{kRejected, kNone};

// clang-format off
constexpr std::array<std::array<Step, kClassCount>, kStateCount> kTransitions{{
    //                    blank       sign     zero         1-9         a-f A-F  x X           $             other
    /* kLeading     */ {{kSkipBlank, kToSign, kToLoneZero, kToDecimal, kNo,     kToHexPrefix, kToHexPrefix, kNo}},
    /* kSigned      */ {{kNo,        kNo,     kToLoneZero, kToDecimal, kNo,     kToHexPrefix, kToHexPrefix, kNo}},
    /* kLoneZero    */ {{kNo,        kNo,     kToDecimal,  kToDecimal, kNo,     kToHexPrefix, kNo,          kNo}},
    /* kDecimal     */ {{kNo,        kNo,     kToDecimal,  kToDecimal, kNo,     kNo,          kNo,          kNo}},
    /* kHexPrefix   */ {{kNo,        kNo,     kToHex,      kToHex,     kToHex,  kNo,          kNo,          kNo}},
    /* kHexadecimal */ {{kNo,        kNo,     kToHex,      kToHex,     kToHex,  kNo,          kNo,          kNo}},
    /* kRejected    */ {{kNo,        kNo,     kNo,         kNo,        kNo,     kNo,          kNo,          kNo}},
}};
// clang-format on

// The base of the digits for each state a complete text may end in; 0 where
// it may not end.
constexpr std::array<int, kStateCount> kBaseAtEnd{
    /* kLeading */ 0,   /* kSigned */ 0,       /* kLoneZero */ 10, /* kDecimal */ 10,
    /* kHexPrefix */ 0, /* kHexadecimal */ 16, /* kRejected */ 0};

struct Recognised {
    bool negative = false;
    int base = 0;
    std::string digits;
};

std::optional<Recognised> Recognise(std::string_view text)
{
    Recognised number;
    State state = kLeading;
    for (const char ch : text) {
        const Step step = kTransitions[state][ClassOf(ch)];
        state = step.next;
        switch (step.role) {
        case kNone: return std::nullopt;
        case kIgnored: break;
        case kSignChar: number.negative = ch == '-'; break;
        case kDigit: number.digits += ch; break;
        case kStartsHex: number.digits.clear(); break;
        }
    }
    number.base = kBaseAtEnd[state];
    if (number.base == 0)
        return std::nullopt;
    return number;
}

// The range limits as the rule writes them, compared as digit texts: without
// leading zeros, a shorter text is the smaller number, and texts of one length
// compare as their numbers do once the letters share a case.
constexpr std::string_view kLargestPositiveDecimal = "2147483647";
constexpr std::string_view kLargestNegativeDecimal = "2147483648";  // "-2147483648" without its sign
constexpr std::string_view kLargestHex = "FFFFFFFF";

bool NotAbove(std::string_view significant, std::string_view limit)
{
    if (significant.size() != limit.size())
        return significant.size() < limit.size();
    return significant <= limit;
}

// A 32-bit two's-complement reading of any whole number: what is left of it
// modulo 2^32, moved into -2^31 … 2^31 - 1.
std::int32_t Wrapped(std::int64_t value)
{
    constexpr std::int64_t kModulus = std::int64_t{1} << 32;
    constexpr std::int64_t kHalf = std::int64_t{1} << 31;
    const std::int64_t rest = ((value % kModulus) + kModulus) % kModulus;
    return static_cast<std::int32_t>(rest >= kHalf ? rest - kModulus : rest);
}

std::optional<std::int32_t> ReferenceStrToInt(std::string_view text)
{
    const std::optional<Recognised> number = Recognise(text);
    if (!number)
        return std::nullopt;

    const std::size_t firstSignificant = std::min(number->digits.find_first_not_of('0'), number->digits.size());
    std::string significant = number->digits.substr(firstSignificant);
    std::transform(significant.begin(), significant.end(), significant.begin(),
                   [](char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); });
    const std::string_view limit = number->base == 16 ? kLargestHex
                                   : number->negative ? kLargestNegativeDecimal
                                                      : kLargestPositiveDecimal;
    if (!NotAbove(significant, limit))
        return std::nullopt;

    // At most ten digits are left, so a 64-bit reading cannot overflow.
    std::int64_t magnitude = 0;
    std::from_chars(significant.data(), significant.data() + significant.size(), magnitude, number->base);

    if (number->base == 10)
        return static_cast<std::int32_t>(number->negative ? -magnitude : magnitude);
    // Hex is the 32-bit pattern read as two's complement; '-' negates that value.
    const std::int32_t pattern = Wrapped(magnitude);
    return Wrapped(number->negative ? -std::int64_t{pattern} : std::int64_t{pattern});
}

std::string Show(const std::optional<std::int32_t>& value)
{
    return value ? std::to_string(*value) : std::string("nothing");
}

// Cases read straight off the rule. The reference must give them before any
// fuzzing, so a reference that misread the rule the way the code does stops
// here instead of agreeing with the code.
struct RuleCase {
    std::string_view text;
    std::optional<std::int32_t> value;
};

constexpr std::int32_t kInt32Min = -2147483647 - 1;

const RuleCase kRuleCases[] = {
    {"0", 0},
    {"010", 10},  // a leading 0 not followed by x is an ordinary digit
    {"   42", 42},
    {"+7", 7},
    {"-0", 0},
    {"2147483647", 2147483647},
    {"-2147483648", kInt32Min},
    {"0000000000002147483647", 2147483647},
    {"$FFFFFFFF", -1},
    {"-$FFFFFFFF", 1},
    {"x1f", 31},
    {"X1F", 31},
    {"0x7fffffff", 2147483647},
    {"0X80000000", kInt32Min},
    {"-$80000000", kInt32Min},
    {" -$000000000010", -16},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"$100000000", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"+-5", std::nullopt},
    {"--5", std::nullopt},
    {"- 5", std::nullopt},
    {"5 ", std::nullopt},
    {"5\r\n", std::nullopt},
    {"\t5", std::nullopt},
    {"00x5", std::nullopt},
    {"0$5", std::nullopt},
    {"$-5", std::nullopt},
    {"0x0x5", std::nullopt},
    {"1F", std::nullopt},
    {"1.0", std::nullopt},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const RuleCase& ruleCase : kRuleCases) {
        const std::optional<std::int32_t> expected = ReferenceStrToInt(ruleCase.text);
        FUZZ_REQUIRE(expected == ruleCase.value, "the reference misreads " + CLiteral(ruleCase.text) + ": gives " +
                                                     Show(expected) + ", the rule " + Show(ruleCase.value));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = homepanel::fuzz::AsText(data, size);
    const std::optional<std::int32_t> converted = homepanel::TryStrToInt(text);
    const std::optional<std::int32_t> expected = ReferenceStrToInt(text);
    FUZZ_REQUIRE(converted == expected,
                 "text " + CLiteral(text) + ": expected " + Show(expected) + ", got " + Show(converted));

    const std::string expectedMessage = "'" + std::string(text) + "' is not a valid integer value";
    FUZZ_REQUIRE(homepanel::NotAnIntegerMessage(text) == expectedMessage,
                 "text " + CLiteral(text) + ": message " + CLiteral(homepanel::NotAnIntegerMessage(text)));
    return 0;
}
