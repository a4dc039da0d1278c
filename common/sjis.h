// Shift-JIS (code page 932) text helpers: the lead-byte test and cuts and
// copies that never split a double-byte character. Every text the programs
// handle is Shift-JIS, so every bounded copy of user text goes through here.
#pragma once

#include <cstddef>
#include <string>

namespace sjis {

// True for the first byte of a double-byte character (0x81-0x9F, 0xE0-0xFC).
inline bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// True for a byte that may follow a lead byte (0x40-0x7E, 0x80-0xFC). Nothing
// below 0x40 ("/", ":", control bytes, digits) is ever a trail byte.
inline bool IsTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// The width of the character that starts at text[i] (`len` bytes in all): 2
// for a lead byte followed by a trail byte, else 1. A lead byte at the end or
// before a byte that cannot be a trail byte is a character of its own, and
// the byte after it is read as a character too.
inline std::size_t CharLen(const char* text, std::size_t i, std::size_t len) {
    return i + 1 < len && IsLead((unsigned char)text[i]) && IsTrail((unsigned char)text[i + 1]) ? 2 : 1;
}

// The length of the longest prefix of `text` (`len` bytes) that has at most
// `maxBytes` bytes and does not end on the first half of a double-byte
// character (CharLen). A lead byte at the very end of `text` counts as one
// character.
std::size_t CutLength(const char* text, std::size_t len, std::size_t maxBytes);

// `text` cut to at most `maxBytes` bytes (CutLength).
std::string Cut(const std::string& text, std::size_t maxBytes);

// Copies at most `maxBytes` bytes of `src` into `dst` (`size` bytes with the
// terminator), never ending on half of a double-byte character. Always
// terminates; a null `src` copies nothing.
void Copy(char* dst, std::size_t size, const char* src, std::size_t maxBytes = (std::size_t)-1);

// Characters of `text` as a rich edit counts them before it folds line
// breaks: a double-byte character is one, every other byte one.
int CharCount(const char* text, std::size_t len);

// The last occurrence of byte `c` in `text` that is a character of its own
// (not the trail byte of a double-byte character), or nullptr.
const char* FindLastChar(const char* text, char c);

// The first position of `needle` in `text` that starts a character of
// `text` (never the trail byte of a double-byte character), or npos. An empty
// needle is found at 0.
std::size_t Find(const std::string& text, const std::string& needle);

}  // namespace sjis
