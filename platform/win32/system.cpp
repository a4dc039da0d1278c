// Threads, clock, random bytes, files (wide-character APIs, code page 932),
// the named-mutex instance guard, interfaces (IP Helper) and text conversion
// on Windows.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include "platform/win32/wintext.h"

#include <ws2tcpip.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <process.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

#ifndef BCRYPT_USE_SYSTEM_PREFERRED_RNG
// Used in RandomBytes together with a null algorithm handle, which makes BCryptGenRandom draw from
// the system's preferred generator instead of an opened provider.
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002
#endif

namespace plat {

// ---------------------------------------------------------------------------
// Text conversion
// ---------------------------------------------------------------------------

namespace {

// Every path handed to a wide-character API below goes through this code page, so a name that has
// no Shift-JIS form can neither be opened nor reported back.
constexpr UINT kSjis = 932;

// These byte ranges only decide how many bytes the fallback loop in ToWide hands to the API at
// once. For example, 0x81 followed by 0x2F gives a length of one, because 0x2F is below 0x40 and
// cannot be a trail byte.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Shift-JIS to UTF-16; a byte sequence that is no character becomes '?'.
std::wstring ToWide(const std::string& in) {
    // Empty input returns at once, since a zero length makes the API call fail.
    if (in.empty()) return std::wstring();
    // The first pass only measures. MB_ERR_INVALID_CHARS makes n zero when any sequence is
    // invalid, and that sends the whole string to the per-character loop below.
    int n = MultiByteToWideChar(kSjis, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                                nullptr, 0);
    if (n > 0) {
        std::wstring out(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(kSjis, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                            &out[0], n);
        return out;
    }
    // Character by character, so that only the bad ones are replaced.
    std::wstring out;
    for (size_t i = 0; i < in.size();) {
        // A lead byte before a byte that cannot be a trail byte (a "/", a
        // control byte) is a character of its own; a lead and a trail byte
        // that name no character are one unknown character, so the trail byte
        // (0x5C is "\\") is never read alone.
        size_t len = i + 1 < in.size() && IsLead(static_cast<unsigned char>(in[i])) &&
                             IsTrail(static_cast<unsigned char>(in[i + 1]))
                         ? 2
                         : 1;
        // Two units hold what one or two bytes can produce; a sequence that fails to convert gives
        // k <= 0 and one '?'. For example, 0x81 0x2F becomes "?/".
        wchar_t w[2];
        int k = MultiByteToWideChar(kSjis, MB_ERR_INVALID_CHARS, in.data() + i,
                                    static_cast<int>(len), w, 2);
        if (k <= 0) out.push_back(L'?');
        else out.append(w, static_cast<size_t>(k));
        i += len;
    }
    return out;
}

// UTF-16 to Shift-JIS; characters without a Shift-JIS form become '?' (one
// per character, surrogate pairs included). `lossless` tells whether all fit.
std::string FromWide(const std::wstring& in, bool* lossless) {
    // Set before the empty check, so an empty string and the fast path both report a lossless
    // result.
    if (lossless) *lossless = true;
    if (in.empty()) return std::string();
    BOOL usedDefault = FALSE;
    // With WC_NO_BEST_FIT_CHARS a character that lacks an exact form takes the default "?" rather
    // than a look-alike, and usedDefault reports that. Any default sends the string to the loop,
    // which writes one '?' per character.
    int n = WideCharToMultiByte(kSjis, WC_NO_BEST_FIT_CHARS, in.data(), static_cast<int>(in.size()),
                                nullptr, 0, "?", &usedDefault);
    if (n > 0 && !usedDefault) {
        std::string out(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(kSjis, WC_NO_BEST_FIT_CHARS, in.data(), static_cast<int>(in.size()),
                            &out[0], n, "?", nullptr);
        return out;
    }
    if (lossless) *lossless = false;
    std::string out;
    for (size_t i = 0; i < in.size();) {
        // A well-formed surrogate pair is two units but one character. It skips the API (k stays
        // 0) and becomes a single '?', for example 0xD83D 0xDE00.
        size_t len = 1;
        if (in[i] >= 0xD800 && in[i] <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF)
            len = 2;
        char buf[8];
        BOOL bad = FALSE;
        // A lone surrogate or an unmappable character sets bad, which the next line turns into
        // '?'.
        int k = len == 1 ? WideCharToMultiByte(kSjis, WC_NO_BEST_FIT_CHARS, in.data() + i, 1, buf,
                                               sizeof buf, "?", &bad)
                         : 0;
        if (k <= 0 || bad) out.push_back('?');
        else out.append(buf, static_cast<size_t>(k));
        i += len;
    }
    return out;
}

// With flags 0, malformed input is replaced rather than rejected, so n <= 0 comes only from a
// failed call. That failure returns an empty string, just like empty input.
std::wstring Utf8ToWideStr(const std::string& in) {
    if (in.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), &out[0], n);
    return out;
}

// A failed conversion also returns an empty string, so callers cannot tell it apart from empty
// input.
std::string WideToUtf8Str(const std::wstring& in) {
    if (in.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

// A null path becomes an empty name, and the API that receives it then fails with its own error.
std::wstring WPath(const char* path) { return ToWide(path ? path : ""); }

}  // namespace

std::wstring SjisToWide(const std::string& sjis) { return ToWide(sjis); }
std::string WideToSjis(const std::wstring& wide) { return FromWide(wide, nullptr); }
// The conversion goes through UTF-16, so Shift-JIS bytes that are no character come out as '?' in
// the UTF-8 result.
std::string SjisToUtf8(const std::string& sjis) { return WideToUtf8Str(ToWide(sjis)); }
// Malformed UTF-8 becomes U+FFFD on the way, which Shift-JIS writes as '?'.
std::string Utf8ToSjis(const std::string& utf8) { return FromWide(Utf8ToWideStr(utf8), nullptr); }

// ---------------------------------------------------------------------------
// Threads, clock, random
// ---------------------------------------------------------------------------

namespace {
// The thread owns the heap copy made by StartThread and frees it once the call returns.
unsigned __stdcall ThreadMain(void* arg) {
    auto* fn = static_cast<std::function<void()>*>(arg);
    (*fn)();
    delete fn;
    return 0;
}
}  // namespace

bool StartThread(std::function<void()> fn) {
    if (!fn) return false;
    // The function is moved to the heap because the new thread outlives this frame. Ownership
    // passes to ThreadMain only when the thread starts; otherwise it is freed here.
    auto* heap = new std::function<void()>(std::move(fn));
    uintptr_t h = _beginthreadex(nullptr, 0, ThreadMain, heap, 0, nullptr);
    if (!h) {
        delete heap;
        return false;
    }
    // Closing the handle detaches the thread, which keeps running but can never be waited on or
    // joined.
    CloseHandle(reinterpret_cast<HANDLE>(h));
    return true;
}

void SleepMs(unsigned ms) { Sleep(ms); }

// Milliseconds since the system started, counted in 64 bits, so differences between two calls stay
// valid over long uptimes.
std::uint64_t NowMs() { return GetTickCount64(); }

bool RandomBytes(void* buf, size_t len) {
    unsigned char* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        // Each call takes a ULONG length, so large requests are split. For example, 0x30000000
        // bytes take three calls of 0x10000000 each. A zero length returns true with no call. On a
        // failure the bytes written by earlier chunks stay in the buffer.
        ULONG chunk = len > 0x10000000 ? 0x10000000 : static_cast<ULONG>(len);
        if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
        p += chunk;
        len -= chunk;
    }
    return true;
}

// Reports the calling thread's last Win32 error. MakeDirW and AcquireInstance restore the code
// after cleanup calls, so it still describes the first failure.
long LastError() { return static_cast<long>(GetLastError()); }

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------

namespace {
bool IsDirW(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Trailing '\\' or '/' are removed, but a one-character path and a drive root stay as they are.
// For example, "C:\\a\\\\" becomes "C:\\a", and "C:\\\\" stops at "C:\\".
std::wstring StripSeparators(std::wstring p) {
    while (p.size() > 1 && (p.back() == L'\\' || p.back() == L'/') &&
           !(p.size() == 3 && p[1] == L':'))
        p.pop_back();
    return p;
}

bool MakeDirW(const std::wstring& p) {
    if (p.empty()) return false;
    // An existing path counts as success only when it is a directory. The error is set again
    // because IsDirW may overwrite it.
    if (CreateDirectoryW(p.c_str(), nullptr)) return true;
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS) {
        if (IsDirW(p)) return true;
        SetLastError(e);
        return false;
    }
    // Only a missing parent leads to recursion; any other error is final.
    if (e != ERROR_PATH_NOT_FOUND) return false;
    size_t cut = p.find_last_of(L"\\/");
    // Position 0 means the parent is the root of the current drive, which cannot be created.
    if (cut == std::wstring::npos || cut == 0) return false;
    std::wstring parent = p.substr(0, cut);
    if (parent.size() == 2 && parent[1] == L':') return false;  // no such drive
    if (!MakeDirW(StripSeparators(parent))) return false;
    // Retried after the parent exists. A directory that appears meanwhile still counts as success.
    if (CreateDirectoryW(p.c_str(), nullptr)) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS && IsDirW(p);
}
}  // namespace

// Trailing separators are stripped first; otherwise find_last_of would cut at the final separator
// and the parent would be the path itself.
bool MakeDir(const char* path) { return MakeDirW(StripSeparators(WPath(path))); }

FILE* OpenFile(const char* path, const char* mode) {
    // _wfopen needs a wide mode string as well; a null mode opens for reading.
    std::wstring m = ToWide(mode ? mode : "r");
    return _wfopen(WPath(path).c_str(), m.c_str());
}

// The user's profile folders are already private to the user.
void PrivateFileMode() {}
// Always succeeds, for the reason given above.
bool MakePrivate(const char*) { return true; }

bool RemoveFile(const char* path) { return DeleteFileW(WPath(path).c_str()) != 0; }

// Returns 0 when moved, 1 when the target already exists (MoveFileW never replaces it), and -1 for
// any other failure.
int RenameFile(const char* from, const char* to) {
    if (MoveFileW(WPath(from).c_str(), WPath(to).c_str())) return 0;
    DWORD e = GetLastError();
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? 1 : -1;
}

// Replaces an existing target. MOVEFILE_WRITE_THROUGH returns only once the move has been flushed
// to disk.
bool MoveFileOver(const char* from, const char* to) {
    return MoveFileExW(WPath(from).c_str(), WPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool FileExists(const char* path) {
    DWORD a = GetFileAttributesW(WPath(path).c_str());
    // A directory counts as absent here; DirExists is the test for directories.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExists(const char* path) { return IsDirW(WPath(path)); }

long long FileSize(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(WPath(path).c_str(), GetFileExInfoStandard, &d)) return -1;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    // The two 32-bit halves are joined, so high 1 and low 0 give 4294967296. A missing path or a
    // directory gives -1.
    return (static_cast<long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

AppendResult AppendToFile(const char* path, const void* data, size_t len) {
    // FILE_APPEND_DATA without write access puts every write at the end of the file. OPEN_ALWAYS
    // creates the file when it is missing, and the share flags let others read, write or delete it
    // meanwhile.
    HANDLE h = CreateFileW(WPath(path).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Must run straight after the failing call, before CloseHandle can change the last error.
    auto failure = [] {
        DWORD e = GetLastError();
        return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL ? APPEND_DISK_FULL : APPEND_FAILED;
    };
    if (h == INVALID_HANDLE_VALUE) return failure();
    AppendResult result = APPEND_DONE;
    DWORD written = 0;
    if (!WriteFile(h, data, static_cast<DWORD>(len), &written, nullptr)) result = failure();
    else if (written != len) result = APPEND_DISK_FULL;
    CloseHandle(h);
    return result;
}

bool ListFiles(const char* dir, std::vector<std::string>* names) {
    names->clear();
    // The "*" pattern also returns "." and "..", which the directory test drops along with
    // subfolders.
    std::wstring pattern = StripSeparators(WPath(dir)) + L"\\*";
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(pattern.c_str(), &d);
    // A folder with no matches gives an empty list and true; a missing folder gives false.
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        bool lossless = true;
        std::string name = FromWide(d.cFileName, &lossless);
        // Names with no Shift-JIS form are left out, since the '?' form could not be used to open
        // the file again.
        if (lossless) names->push_back(name);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return true;
}

bool DocumentsDir(std::string* out) {
    wchar_t buf[MAX_PATH];
    // CSIDL_PERSONAL names the user's Documents folder; the API needs a buffer of MAX_PATH
    // characters.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, buf))) return false;
    bool lossless = true;
    std::string s = FromWide(StripSeparators(buf), &lossless);
    if (!lossless || s.empty()) return false;  // a path Shift-JIS cannot name
    *out = s;
    return true;
}

bool DataDir(std::string* out) {
    const wchar_t* env = _wgetenv(L"QUORVIN_DATA_DIR");
    // A set, non-empty environment variable overrides the default. A value that Shift-JIS cannot
    // name fails instead of falling back to Documents.
    if (env && *env) {
        bool lossless = true;
        std::string s = FromWide(StripSeparators(env), &lossless);
        if (!lossless) return false;
        *out = s;
        return true;
    }
    std::string docs;
    if (!DocumentsDir(&docs)) return false;
    *out = docs + "\\Quorvin";
    return true;
}

// ---------------------------------------------------------------------------
// Single-instance guard: a named mutex, created owned.
// ---------------------------------------------------------------------------

namespace {
// The owned mutex that marks this process as the running instance, held until ReleaseInstance or a
// later successful acquire.
HANDLE g_mutex = nullptr;
}

// Returns 1 when this call created the mutex, 0 when it already existed, and -1 when creation
// failed. dataDir is not used on this platform.
int AcquireInstance(const char* name, const char* dataDir) {
    (void)dataDir;
    HANDLE h = CreateMutexW(nullptr, TRUE, WPath(name).c_str());
    if (!h) return -1;
    // The initial ownership asked for takes effect only for a new mutex. For an existing one, the
    // error is set again after CloseHandle, so callers still see ERROR_ALREADY_EXISTS.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    // A second successful acquire, under another name, gives up the guard held before.
    if (g_mutex) {
        ReleaseMutex(g_mutex);
        CloseHandle(g_mutex);
    }
    g_mutex = h;
    return 1;
}

void ReleaseInstance() {
    if (g_mutex) {
        // ReleaseMutex succeeds only on the thread that acquired the mutex, but closing the handle
        // still drops this process's hold on it.
        ReleaseMutex(g_mutex);
        CloseHandle(g_mutex);
        g_mutex = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Host and interfaces
// ---------------------------------------------------------------------------

namespace {
bool AddressTable(std::vector<unsigned char>* buf) {
    ULONG size = 0;
    // The first call learns the size. The loop retries up to four times because the table can grow
    // between calls, and a zero size falls back to the bare header.
    DWORD r = GetIpAddrTable(nullptr, &size, FALSE);
    for (int tries = 0; tries < 4; ++tries) {
        if (r != ERROR_INSUFFICIENT_BUFFER && r != NO_ERROR) return false;
        buf->assign(size ? size : sizeof(MIB_IPADDRTABLE), 0);
        size = static_cast<ULONG>(buf->size());
        r = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buf->data()), &size, FALSE);
        if (r == NO_ERROR) return true;
    }
    return false;
}

std::string Dotted(DWORD addr) {  // network order, as the tables hold it
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&addr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}
}  // namespace

bool ListInterfaces(std::vector<Interface>* out) {
    out->clear();
    ULONG size = 0;
    std::vector<unsigned char> ifBuf;
    // The same size-then-fill retry as AddressTable, here for the interface table, sorted by
    // index.
    DWORD r = GetIfTable(nullptr, &size, TRUE);
    for (int tries = 0; tries < 4; ++tries) {
        if (r != ERROR_INSUFFICIENT_BUFFER && r != NO_ERROR) return false;
        ifBuf.assign(size ? size : sizeof(MIB_IFTABLE), 0);
        size = static_cast<ULONG>(ifBuf.size());
        r = GetIfTable(reinterpret_cast<MIB_IFTABLE*>(ifBuf.data()), &size, TRUE);
        if (r == NO_ERROR) break;
    }
    if (r != NO_ERROR) return false;
    std::vector<unsigned char> ipBuf;
    if (!AddressTable(&ipBuf)) return false;
    auto* ifs = reinterpret_cast<MIB_IFTABLE*>(ifBuf.data());
    auto* ips = reinterpret_cast<MIB_IPADDRTABLE*>(ipBuf.data());
    for (DWORD i = 0; i < ifs->dwNumEntries; ++i) {
        const MIB_IFROW& row = ifs->table[i];
        Interface itf;
        itf.index = row.dwIndex;
        // The length is clamped to the array size, and trailing NULs are trimmed because the
        // reported length can include the terminator.
        DWORD len = row.dwDescrLen < MAXLEN_IFDESCR ? row.dwDescrLen : MAXLEN_IFDESCR;
        itf.description.assign(reinterpret_cast<const char*>(row.bDescr), len);
        while (!itf.description.empty() && itf.description.back() == '\0')
            itf.description.pop_back();
        // Addresses are joined to interfaces by index. Address and mask are pushed together, so
        // equal positions belong together, and an interface without IPv4 keeps both lists empty.
        for (DWORD k = 0; k < ips->dwNumEntries; ++k)
            if (ips->table[k].dwIndex == row.dwIndex) {
                itf.addresses.push_back(Dotted(ips->table[k].dwAddr));
                itf.masks.push_back(Dotted(ips->table[k].dwMask));
            }
        out->push_back(itf);
    }
    return true;
}

bool DefaultGateway(const char* localIp, std::string* gateway) {
    // A null or unparsable localIp leaves the source as any address.
    DWORD local = INADDR_ANY;
    if (localIp) {
        IN_ADDR a;
        if (InetPtonA(AF_INET, localIp, &a) == 1) local = a.S_un.S_addr;
    }
    // The route that traffic to "anywhere" takes from our address: only a
    // default route matches the destination 0.0.0.0.
    MIB_IPFORWARDROW row;
    std::memset(&row, 0, sizeof row);
    DWORD ifIndex = 0;
    if (GetBestRoute(INADDR_ANY, local, &row) == NO_ERROR) {
        ifIndex = row.dwForwardIfIndex;
        // A next hop that is zero or equal to our own address marks an on-link route, which names
        // no gateway.
        if (row.dwForwardNextHop != INADDR_ANY && row.dwForwardNextHop != local) {
            *gateway = Dotted(row.dwForwardNextHop);
            return true;
        }
    }
    // The route names no next hop: the gateway of the adapter that holds
    // our address (or of the route's interface).
    ULONG size = 15000;
    std::vector<unsigned char> buf;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    // A call that overflows updates size, so each retry allocates what was last reported, with at
    // most three tries.
    for (int tries = 0; tries < 3 && r == ERROR_BUFFER_OVERFLOW; ++tries) {
        buf.assign(size, 0);
        r = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (r != NO_ERROR) return false;
    for (auto* ad = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); ad; ad = ad->Next) {
        // An adapter matches by the route's interface index or by holding the local address. The
        // first non-zero IPv4 gateway of the first matching adapter wins.
        bool ours = ifIndex != 0 && ad->IfIndex == ifIndex;
        for (auto* u = ad->FirstUnicastAddress; u && !ours; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa && sa->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.S_un.S_addr == local)
                ours = true;
        }
        if (!ours) continue;
        for (auto* g = ad->FirstGatewayAddress; g; g = g->Next) {
            const sockaddr* sa = g->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            DWORD gw = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.S_un.S_addr;
            if (gw == INADDR_ANY) continue;
            *gateway = Dotted(gw);
            return true;
        }
    }
    return false;
}

bool HostFirstAddress(std::string* out) {
    WSADATA d;
    // Startup and cleanup are paired around the lookup, so it works whether or not the caller has
    // Winsock running.
    if (WSAStartup(MAKEWORD(2, 2), &d) != 0) return false;
    bool ok = false;
    char name[256];
    if (gethostname(name, sizeof name) == 0) {
        // The last byte is set to NUL so the buffer is terminated even if gethostname filled all
        // of it.
        name[sizeof name - 1] = 0;
        hostent* he = gethostbyname(name);
        // Only an IPv4 result is used, and of it only the first address.
        if (he && he->h_addrtype == AF_INET && he->h_addr_list[0]) {
            DWORD a;
            std::memcpy(&a, he->h_addr_list[0], 4);
            *out = Dotted(a);
            ok = !out->empty();
        }
    }
    WSACleanup();
    return ok;
}

bool IsOwnAddress(const char* ip) {
    if (!ip || !*ip) return false;
    std::vector<unsigned char> buf;
    if (!AddressTable(&buf)) return false;
    auto* ips = reinterpret_cast<MIB_IPADDRTABLE*>(buf.data());
    for (DWORD k = 0; k < ips->dwNumEntries; ++k)
        if (Dotted(ips->table[k].dwAddr) == ip) return true;
    return false;
}

}  // namespace plat
