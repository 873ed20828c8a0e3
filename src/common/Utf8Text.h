#pragma once
// UTF-8 text: decoding a file's bytes into it, and counting and cutting it by
// characters (code points) without splitting one.
#include <cstddef>
#include <string>
#include <string_view>

namespace homepanel {

// The bytes of a text file as UTF-8: UTF-8 with or without BOM, UTF-16 LE/BE
// with BOM. Bytes that are not well-formed UTF-8 are taken as Latin-1
// characters, unpaired UTF-16 surrogates become U+FFFD. Never fails.
std::string DecodeTextToUtf8(std::string_view bytes);

inline bool IsUtf8ContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters in text; a byte that is not a continuation byte starts one.
std::size_t Utf8CharacterCount(std::string_view text);

// The first `characters` characters of text (all of it when shorter).
std::string_view FirstCharacters(std::string_view text, std::size_t characters);

}  // namespace homepanel
