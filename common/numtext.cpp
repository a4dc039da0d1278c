// Numbers as decimal text.
#include "common/numtext.h"

#include <cstdio>
#include <cstring>

namespace numtext {

bool IsDigits(const char* s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

bool ParseRange(const char* s, long lo, long hi, long* out) {
    if (!IsDigits(s)) return false;
    long v = 0;
    for (; *s; ++s) {
        // Example: "65535" with hi 65535 passes every step, while "65536" exceeds hi at its last
        // digit.
        v = v * 10 + (*s - '0');
        if (v > hi) return false;  // also keeps the sum from overflowing
    }
    if (v < lo) return false;
    if (out) *out = v;
    return true;
}

// Zero, a sign, blanks or a value above 65535 all give 0.
unsigned Port(const char* s) {
    long v = 0;
    return ParseRange(s, 1, 65535, &v) ? (unsigned)v : 0;
}

void ZeroPad(char* out, std::size_t size, const char* digits, std::size_t width) {
    if (!out || size == 0) return;
    if (!digits) digits = "";
    std::size_t len = std::strlen(digits);
    std::size_t zeros = len < width ? width - len : 0;
    // %.*s takes `zeros` characters from the literal, so "42" at width 5 gives "00042"; at most 16
    // zeros can be added.
    std::snprintf(out, size, "%.*s%s", (int)zeros, "0000000000000000", digits);
}

}  // namespace numtext
