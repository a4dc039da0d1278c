// The bounded copy of C strings into fixed buffers.
#include "base/boundedcopy.h"

#include <cstring>

void CopyBounded(char* dst, size_t size, const char* src, size_t maxChars) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    size_t n = strlen(src);
    if (n > maxChars) n = maxChars;
    if (n > size - 1) n = size - 1;
    memmove(dst, src, n);
    dst[n] = '\0';
}
