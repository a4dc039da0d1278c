// The fields of a packet body, read with the long error form for a missing
// one.
#pragma once

#include <cstddef>

#include "base/reports.h"
#include "common/datagram.h"

// Reads the next field of `r` into `out`; a missing field gets the long error
// form "<tag> <n>" with the file and line of the call, and the result is
// false (the handler drops the packet).
template <size_t N>
inline bool Field(DatagramReader& r, char (&out)[N], const char* tag, int n,
                  const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return NextFieldOrReport(r, out, N, tag, n, ReportLong, file, line);
}
