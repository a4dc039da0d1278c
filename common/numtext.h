// Numbers written as decimal text, as they travel in packets and datagrams
// and stand in the configuration file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace numtext {

// True when `s` is one or more decimal digits and nothing else.
bool IsDigits(const char* s);

// The value of a text of digits in [lo, hi]; false (and `out` untouched) when
// the text is empty, holds anything but digits, or lies outside the range.
bool ParseRange(const char* s, long lo, long hi, long* out);

// A port as decimal text: 1..65535, else 0.
unsigned Port(const char* s);

// `value` zero-filled to `width` digits (a longer value is written whole).
void ZeroPad(char* out, std::size_t size, const char* digits, std::size_t width);

}  // namespace numtext
