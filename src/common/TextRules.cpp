/*
 * Derives the application title from the executable path and shapes error messages for display.
 * ErrorReportText appends the full stop, and ShownErrorText builds on it, counting and cutting by
 * UTF-8 characters through Utf8Text so that a character is never split.
 */
#include "common/TextRules.h"

#include "common/Utf8Text.h"

namespace homepanel {
namespace {

constexpr std::string_view kPathSeparators = "/\\";
constexpr char kFullStop = '.';

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char kQuote = '\'';
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

}  // namespace

std::string ApplicationTitle(std::string_view exePath)
{
    const std::size_t lastSeparator = exePath.find_last_of(kPathSeparators);
    std::string_view name = lastSeparator == std::string_view::npos ? exePath : exePath.substr(lastSeparator + 1);
    // With no '.', find returns npos and the whole name is kept; a name starting with '.' gives an
    // empty title.
    name = name.substr(0, name.find(kFullStop));

    std::string title(name);
    // Starts at 1: the first character keeps its case.
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = AsciiLower(title[i]);
    return title;
}

std::string ErrorReportText(std::string_view message)
{
    std::string text(message);
    // Compared as unsigned bytes: a non-ASCII last character (UTF-8 lead or
    // continuation byte) sorts after '.', as its code point does.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>(kFullStop)) {
        text += kFullStop;
    }
    return text;
}

std::string ShownErrorText(std::string_view message, std::size_t maxCharacters)
{
    const std::string text = ErrorReportText(message);
    const std::size_t length = Utf8CharacterCount(text);
    if (length <= maxCharacters)
        return text;

    const std::size_t openQuote = text.find(kQuote);
    const std::size_t closeQuote = text.rfind(kQuote);
    // A single quote makes find and rfind equal, so at least two quotes are needed to shorten a
    // value.
    if (openQuote != std::string::npos && closeQuote > openQuote) {
        const std::string_view head = std::string_view(text).substr(0, openQuote + 1);
        const std::string_view value = std::string_view(text).substr(openQuote + 1, closeQuote - openQuote - 1);
        const std::string_view tail = std::string_view(text).substr(closeQuote);
        const std::size_t valueLength = Utf8CharacterCount(value);
        // Example: a 50-character text with maxCharacters 40 gives excess 11; a 20-character value
        // keeps 9 characters, and 50 − 11 + 1 for the ellipsis totals 40.
        const std::size_t excess = length - maxCharacters + 1;  // + 1 for the ellipsis
        if (valueLength >= excess) {
            std::string shown(head);
            shown += FirstCharacters(value, valueLength - excess);
            shown += kEllipsis;
            shown += tail;
            return shown;
        }
    }
    // Keeps maxCharacters − 1 characters so that the ellipsis brings the total to the limit.
    std::string shown(FirstCharacters(text, maxCharacters - 1));
    shown += kEllipsis;
    return shown;
}

}  // namespace homepanel
