// Shift-JIS text helpers.
#include "common/sjis.h"

#include <cstring>

namespace sjis {

std::size_t CutLength(const char* text, std::size_t len, std::size_t maxBytes) {
    std::size_t i = 0;
    while (i < len) {
        std::size_t step = CharLen(text, i, len);
        // Stops before the first character that would cross the limit: a double-byte character and
        // then "a" with maxBytes 1 gives 0, never a lone lead byte.
        if (i + step > maxBytes) break;
        i += step;
    }
    return i;
}

std::string Cut(const std::string& text, std::size_t maxBytes) {
    return text.substr(0, CutLength(text.data(), text.size(), maxBytes));
}

void Copy(char* dst, std::size_t size, const char* src, std::size_t maxBytes) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    if (maxBytes > size - 1) maxBytes = size - 1;
    std::size_t n = CutLength(src, std::strlen(src), maxBytes);
    // memmove, so `src` may overlap `dst`; maxBytes was already clamped to size-1, so the
    // terminator always fits.
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

int CharCount(const char* text, std::size_t len) {
    int n = 0;
    for (std::size_t i = 0; i < len; i += CharLen(text, i, len)) ++n;
    return n;
}

const char* FindLastChar(const char* text, char c) {
    const char* found = nullptr;
    if (!text) return nullptr;
    const std::size_t len = std::strlen(text);
    // Walking by CharLen skips trail bytes, so a "\\" that is the second byte of a double-byte
    // character is not reported.
    for (std::size_t i = 0; i < len; i += CharLen(text, i, len))
        if (CharLen(text, i, len) == 1 && text[i] == c) found = text + i;
    return found;
}

std::size_t Find(const std::string& text, const std::string& needle) {
    if (needle.size() > text.size()) return std::string::npos;
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = 0; i <= last;) {
        if (text.compare(i, needle.size(), needle) == 0) return i;
        // A lead byte also skips the byte after it, whether or not that byte could be a trail
        // byte, so no match is tried on the byte following a lead byte.
        i += IsLead((unsigned char)text[i]) && i + 1 < text.size() ? 2 : 1;
    }
    return std::string::npos;
}

}  // namespace sjis
