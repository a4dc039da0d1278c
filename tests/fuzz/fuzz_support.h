// What the fuzz targets share: a front-end that answers every question with
// "no" and records nothing, a scratch data directory per process, the split
// of one input into several datagrams, and a check that aborts (so that the
// fuzzer keeps the input) when a property the code promises does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/frontend.h"

namespace fuzz {

class SilentFrontend : public Frontend {
public:
    int MessageBox(const char*, const char*, unsigned flags) override {
        return (flags & QMB_YESNO) ? QID_NO : QID_OK;
    }
};

// A new directory for one run of a target. It lies in memory
// (/dev/shm) where the system has that: the file targets rewrite their files
// for every input, and on a disk file system each rewrite of a file that
// already had data is written out to the disk when it is closed (ext4 does so
// for a file truncated and written again), which made those targets spend
// most of their time waiting for the disk.
inline std::string ScratchDir(const char* what) {
    struct stat st;
    const char* base = "/tmp";
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK | X_OK) == 0)
        base = "/dev/shm";
    std::string t = std::string(base) + "/quorvin_fuzz_" + what + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    // Memory is not given back by itself: the directory goes when the
    // fuzzer ends normally (a crash leaves it for the finding's replay).
    static std::vector<std::string> made;
    if (made.empty())
        std::atexit([] {
            std::error_code ec;
            for (const std::string& d : made) std::filesystem::remove_all(d, ec);
        });
    made.push_back(buf.data());
    return buf.data();
}

// The same in memory (/dev/shm) when the machine has it: for targets that
// rewrite and rename files for every input, which a disk file system may
// flush each time.
inline std::string MemoryScratchDir(const char* what) {
    std::string t = std::string("/dev/shm/quorvin_fuzz_") + what + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) return buf.data();
    return ScratchDir(what);
}

// Writes `size` bytes to the POSIX path `path` (replacing the file).
inline void WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && std::fwrite(data, 1, size, f) != size) abort();
    if (std::fclose(f) != 0) abort();
}

// One datagram of an input: the selector byte that chose its source (and
// whatever else the target reads from it) and its bytes.
struct Record {
    uint8_t sel;
    std::string bytes;
};

// An input is one or more records separated by two NUL bytes; each record is
// its selector byte followed by the datagram.
inline std::vector<Record> SplitRecords(const uint8_t* data, size_t size) {
    std::vector<Record> out;
    const std::string all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < all.size() && out.size() < 64) {
        size_t end = all.find(std::string("\0\0", 2), at);
        if (end == std::string::npos) end = all.size();
        if (end > at) out.push_back({(uint8_t)all[at], all.substr(at + 1, end - at - 1)});
        at = end + 2;
    }
    return out;
}

[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::fflush(stderr);
    abort();
}

}  // namespace fuzz
