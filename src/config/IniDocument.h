#pragma once
// A read-only INI document. The parser never opens a file; IniFile.h feeds it.
//
// Properties callers rely on:
//  - section and key names match without regard to (ASCII) letter case;
//  - a value is the text after the first '=', without leading and trailing
//    blanks, one enclosing pair of '...' or "..." removed, cut to 2047 characters;
//  - a key present with an empty value yields "", not the default;
//  - the first occurrence of a key in a section wins; lines outside any section
//    are ignored; sections may repeat and are merged in file order.
//  - encodings: UTF-8 with or without BOM, UTF-16 LE/BE with BOM. Other bytes are
//    read without failing (invalid UTF-8 bytes are taken as Latin-1).
// Texts returned are UTF-8.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace homepanel {

class IniDocument {
public:
    IniDocument() = default;

    // Parses the raw bytes of a whole file. Never fails.
    static IniDocument Parse(std::string_view bytes);

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // Whether at least one key was read in the section (name without regard
    // to letter case). A header alone does not count: a file with CR-only
    // line ends reads as one header line and nothing else.
    bool HasSection(std::string_view section) const;

    // The value, or defaultValue when the section or key is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

private:
    // key: lower-case "section\nkey"
    std::unordered_map<std::string, std::string> m_values;
    // lower-case names of the sections that gave a key
    std::unordered_set<std::string> m_sectionsWithKeys;
};

}  // namespace homepanel
