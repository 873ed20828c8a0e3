#include "common/TextRules.h"

namespace homepanel {
namespace {

constexpr std::string_view kPathSeparators = "/\\";
constexpr char kFullStop = '.';

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ApplicationTitle(std::string_view exePath)
{
    const std::size_t lastSeparator = exePath.find_last_of(kPathSeparators);
    std::string_view name =
        lastSeparator == std::string_view::npos ? exePath : exePath.substr(lastSeparator + 1);
    name = name.substr(0, name.find(kFullStop));

    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) title[i] = AsciiLower(title[i]);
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

}  // namespace homepanel
