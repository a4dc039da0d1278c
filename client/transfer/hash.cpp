// SHA-256 of files, and the worker that computes it off the main thread.
#include "transfer/hash.h"

#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "base/stopflag.h"
#include "platform/platform.h"
#include "transfer/transfers.h"

// Each chunk read is fed to the digest, and the running byte count goes to `progress` after every
// chunk. `out` is written only on success, so a failure leaves its old value.
int FileHashSHA256(const char* path, std::string* out,
                   const std::function<bool(std::uint64_t)>& progress) {
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return -1;
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    // Large reads: the hash runs at the speed of the digest, not of the calls.
    // A small file gets a buffer of its own size (left uninitialised: the
    // reads fill it), so hashing it costs no megabyte of page faults.
    const long long fileSize = plat::FileSize(path);
    size_t bufSize = 1 << 20;
    // A negative size from FileSize (an error) keeps the 1 MiB buffer. For example, a 10,000-byte
    // file gets a 10,001-byte buffer: the first fread takes all of it and the second returns 0. A
    // 100-byte file gets 4096 bytes.
    if (fileSize >= 0 && (unsigned long long)fileSize < bufSize)
        bufSize = fileSize < 4096 ? 4096 : (size_t)fileSize + 1;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[bufSize]);
    std::uint64_t total = 0;
    size_t n;
    bool gaveUp = false;
    // fread returns 0 both at the end of the file and on an error; ferror afterwards tells the two
    // apart.
    while ((n = std::fread(buf.get(), 1, bufSize, f)) > 0) {
        SHA256_Update(&ctx, buf.get(), n);
        total += n;
        if (progress && !progress(total)) {
            gaveUp = true;
            break;
        }
    }
    // The error state is read before fclose, since the stream cannot be asked once it is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The context is finalised on every path; on a read error or a give-up the digest is simply
    // dropped.
    SHA256_Final(digest, &ctx);
    if (failed || gaveUp) return -1;
    char hex[SHA256_DIGEST_LENGTH * 2 + 1];
    // Each snprintf writes two digits and a terminator, and the next call overwrites that
    // terminator. The last call leaves the NUL at hex[64].
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    *out = hex;
    return 0;
}

namespace {
// Atomic because it is set on the main thread and loaded by worker threads at each report;
// clearing it stops further reports.
std::atomic<HashProgressFn> g_hashProgress{nullptr};
// 500 ms gives the "about twice a second" of the hook.
enum { kProgressEveryMs = 500 };
}  // namespace

void SetHashProgressHook(HashProgressFn fn) { g_hashProgress = fn; }

// WorkerStarted is counted before the thread exists. It is balanced by WorkerEnded inside the
// thread, or at the end of this function when no thread started.
bool HashFileThread(const std::string& path, std::function<void(const std::string& hash)> done) {
    WorkerStarted();
    bool started = plat::StartThread([path, done] {
        std::string hash;
        const long long sized = plat::FileSize(path.c_str());
        // A failing (negative) or zero size is reported as 0.
        const std::uint64_t size = sized > 0 ? (std::uint64_t)sized : 0;
        std::uint64_t next = plat::NowMs() + kProgressEveryMs;
        std::uint64_t last = 0;
        auto tell = [path, size](std::uint64_t hashed, bool finished) {
            if (HashProgressFn fn = g_hashProgress.load())
                plat::PostToMain([fn, path, hashed, size, finished] { fn(path, hashed, size, finished); });
        };
        // Called once per chunk of up to 1 MiB, so reports come no faster than the reads.
        // Returning !g_stop makes a global stop abort the hash.
        auto progress = [&](std::uint64_t hashed) {
            last = hashed;
            if (plat::NowMs() >= next) {
                // The next report time counts from now rather than from the old deadline, so a
                // slow chunk does not cause a burst of reports.
                next = plat::NowMs() + kProgressEveryMs;
                tell(hashed, false);
            }
            return !g_stop;
        };
        if (FileHashSHA256(path.c_str(), &hash, progress) != 0) hash.clear();
        // After a stop neither the final report nor `done` is posted. Otherwise the final report
        // is posted before `done`.
        if (!g_stop) {
            tell(last, true);
            plat::PostToMain([done, hash] { done(hash); });
        }
        WorkerEnded();
    });
    // The lambda never runs in this case, so its WorkerEnded has to happen here.
    if (!started) WorkerEnded();
    return started;
}
