// The bounded copy of C strings into fixed buffers.
#pragma once

#include <cstddef>

// Bounded copy: at most `maxChars` characters (and never more than fits in
// `size` bytes with the terminator). Always terminates; a null `src` copies
// nothing. CopyField is the form for a fixed array.
void CopyBounded(char* dst, size_t size, const char* src, size_t maxChars = (size_t)-1);
template <size_t N>
inline void CopyField(char (&dst)[N], const char* src, size_t maxChars = (size_t)-1) {
    CopyBounded(dst, N, src, maxChars);
}
