/*
 * Parses decoded text line by line into one map keyed by the lower-cased section and key joined by
 * a newline, and records each section that gave at least one key. Find, HasSection and ReadString
 * build their lookup keys the same way, so letter case is ignored. The document is filled only by
 * Parse and is read-only afterwards.
 */
#include "config/IniDocument.h"

#include "common/Utf8Text.h"

#include <cstddef>
#include <utility>

namespace homepanel {
namespace {

constexpr std::size_t kMaxValueCharacters = 2047;
// '\r' counts as a blank, so CRLF line ends are trimmed away.
constexpr std::string_view kBlanks = " \t\r";
constexpr char kCommentMark = ';';
// Because lines are split at '\n', distinct section and key pairs always give distinct joined
// keys.
constexpr char kNameSeparator = '\n';  // cannot occur inside a name read from a line

std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string_view StripEnclosingQuotes(std::string_view value)
{
    // Only a matching pair is removed: a lone '"' and the pair '\'' with '"' stay as they are.
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string LowerCase(std::string_view name)
{
    std::string result;
    result.reserve(name.size());
    for (char c : name)
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return result;
}

std::string LookupKey(std::string_view section, std::string_view key)
{
    std::string result;
    result.reserve(section.size() + 1 + key.size());
    auto appendLower = [&](std::string_view name) {
        for (char c : name)
            result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    appendLower(section);
    result += kNameSeparator;
    appendLower(key);
    return result;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes)
{
    IniDocument document;
    const std::string text = DecodeTextToUtf8(bytes);
    std::string_view rest = text;
    std::optional<std::string> section;  // nothing before the first section header
    bool sectionNoted = false;           // section is in m_sectionsWithKeys

    while (!rest.empty()) {
        // A last line without '\n' gives npos: the line takes the rest, and all of it is consumed.
        const std::size_t lineEnd = rest.find('\n');
        const std::string_view line = Trim(rest.substr(0, lineEnd));
        rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);

        // ';' marks a comment only at the start of a trimmed line; a ';' after '=' stays part of
        // the value.
        if (line.empty() || line.front() == kCommentMark)
            continue;
        if (line.front() == '[') {
            // Text after the closing bracket is ignored; an unclosed header still names its section.
            const std::string_view inner = line.substr(1);
            // "[ Main ] x" names "Main"; "[Main" without ']' also names "Main", since find returns
            // npos.
            section = std::string(Trim(inner.substr(0, inner.find(']'))));
            // Reset so that a repeated section with keys is noted again; inserting it twice into
            // the set is harmless.
            sectionNoted = false;
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines before the first header, and lines without '=', give no key.
        if (!section || equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty())
            continue;
        // Blanks are trimmed before the quotes are removed, so blanks inside a quoted value are
        // kept; the 2047-character cut counts UTF-8 characters.
        const std::string_view value =
            FirstCharacters(StripEnclosingQuotes(Trim(line.substr(equals + 1))), kMaxValueCharacters);
        // emplace keeps the first occurrence.
        document.m_values.emplace(LookupKey(*section, key), std::string(value));
        if (!sectionNoted) {
            // sectionNoted avoids lower-casing the section name again for every key.
            document.m_sectionsWithKeys.insert(LowerCase(*section));
            sectionNoted = true;
        }
    }
    return document;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const
{
    // Builds the key exactly as Parse did, so names match without regard to case.
    const auto found = m_values.find(LookupKey(section, key));
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

bool IniDocument::HasSection(std::string_view section) const
{
    return m_sectionsWithKeys.contains(LowerCase(section));
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    std::optional<std::string> value = Find(section, key);
    // The found copy is moved out rather than copied again.
    return value ? std::move(*value) : std::string(defaultValue);
}

}  // namespace homepanel
