// Threads, clock, random bytes, files, folders, the instance guard, network
// interfaces and text conversion on the POSIX side.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

// ---------------------------------------------------------------------------
// Text conversion
// ---------------------------------------------------------------------------

namespace {

// A Shift-JIS lead byte (0x81-0x9F, 0xE0-0xFC) followed by a byte that may
// be its trail byte (0x40-0x7E, 0x80-0xFC). A lead byte before anything else
// (a "/" or a control byte) is a character of its own.
bool IsSjisPair(char lead, char trail) {
    const unsigned char l = static_cast<unsigned char>(lead), t = static_cast<unsigned char>(trail);
    return ((l >= 0x81 && l <= 0x9F) || (l >= 0xE0 && l <= 0xFC)) &&
           ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC));
}

// Converts with iconv. Bytes that cannot be converted become '?' when
// `lossy`, else the conversion fails (false).
bool Convert(const char* from, const char* to, const std::string& in, std::string* out,
             bool lossy) {
    out->clear();
    if (in.empty()) return true;
    // Both encodings spell the 7-bit characters alike (Shift-JIS as code page
    // 932 has them as ASCII): a text of only those, such as most paths, is
    // the same in either and needs no converter.
    bool ascii = true;
    for (unsigned char c : in)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        *out = in;
        return true;
    }
    // One descriptor per direction and thread, opened once: opening one costs
    // far more than a path's conversion (every file open converts its path).
    struct Cached {
        std::string from, to;
        iconv_t cd = reinterpret_cast<iconv_t>(-1);
    };
    thread_local Cached cache[2];
    Cached* slot = nullptr;
    for (Cached& c : cache)
        if (c.from == from && c.to == to) slot = &c;
    if (!slot) {
        slot = cache[0].from.empty() ? &cache[0] : &cache[1];
        if (slot->cd != reinterpret_cast<iconv_t>(-1)) iconv_close(slot->cd);
        slot->from = from;
        slot->to = to;
        slot->cd = iconv_open(to, from);
    }
    iconv_t cd = slot->cd;
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (!lossy) return false;
        *out = in;
        return true;
    }
    bool fromUtf8 = std::strcmp(from, "UTF-8") == 0;
    std::string buf(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = &buf[0];
        size_t dstLeft = buf.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out->append(buf.data(), buf.size() - dstLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ (invalid or unmappable) or EINVAL (cut short at the end).
        if (!lossy) {
            ok = false;
            break;
        }
        out->push_back('?');
        size_t skip = 1;
        if (fromUtf8 && errno == EILSEQ) {
            // A well-formed character that has no Shift-JIS form: skip it whole.
            unsigned char c = static_cast<unsigned char>(*src);
            size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            size_t i = 1;
            while (i < len && i < srcLeft && (static_cast<unsigned char>(src[i]) & 0xC0) == 0x80)
                ++i;
            skip = i;
        }
        if (!fromUtf8 && errno == EILSEQ && srcLeft >= 2 && IsSjisPair(src[0], src[1])) {
            // A lead and a trail byte that name no character are one unknown
            // character: the trail byte (0x5C is "\\") is never read alone.
            skip = 2;
        }
        if (errno == EINVAL) skip = srcLeft;
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state.
    char* dst = &buf[0];
    size_t dstLeft = buf.size();
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out->append(buf.data(), buf.size() - dstLeft);
    return ok;
}

// A Shift-JIS engine path as the system wants it: UTF-8 with "/". The
// separators are mapped after the conversion, since a Shift-JIS trail byte
// may be 0x5C.
std::string SysPath(const char* path) {
    std::string p = SjisToUtf8(path ? path : "");
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace

std::string SjisToUtf8(const std::string& sjis) {
    std::string out;
    Convert("CP932", "UTF-8", sjis, &out, true);
    return out;
}

std::string Utf8ToSjis(const std::string& utf8) {
    std::string out;
    Convert("UTF-8", "CP932", utf8, &out, true);
    return out;
}

// ---------------------------------------------------------------------------
// Threads, clock, random
// ---------------------------------------------------------------------------

namespace {
void* ThreadMain(void* arg) {
    auto* fn = static_cast<std::function<void()>*>(arg);
    (*fn)();
    delete fn;
    return nullptr;
}
}  // namespace

bool StartThread(std::function<void()> fn) {
    if (!fn) return false;
    auto* heap = new std::function<void()>(std::move(fn));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    int r = pthread_create(&th, &attr, ThreadMain, heap);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        delete heap;
        errno = r;
        return false;
    }
    return true;
}

void SleepMs(unsigned ms) {
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

bool RandomBytes(void* buf, size_t len) {
    unsigned char* p = static_cast<unsigned char*>(buf);
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(p + got, len - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (got == len) return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (got < len) {
        ssize_t n = read(fd, p + got, len - got);
        if (n > 0) got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    close(fd);
    return got == len;
}

long LastError() { return errno; }

// The kernel caps a larger backlog at net.core.somaxconn itself.
int MaxListenBacklog() { return SOMAXCONN; }

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------

namespace {
bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirSys(const std::string& p) {
    if (p.empty()) return false;
    if (mkdir(p.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return IsDir(p);
    if (errno != ENOENT) return false;
    // Create the missing parents first.
    size_t cut = p.find_last_of('/');
    while (cut != std::string::npos && cut > 0 && p[cut - 1] == '/') --cut;
    if (cut == std::string::npos || cut == 0) return false;
    if (!MakeDirSys(p.substr(0, cut))) return false;
    if (mkdir(p.c_str(), 0700) == 0) return true;
    return errno == EEXIST && IsDir(p);
}

std::string StripSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
}  // namespace

bool MakeDir(const char* path) { return MakeDirSys(StripSlashes(SysPath(path))); }

FILE* OpenFile(const char* path, const char* mode) {
    std::string p = SysPath(path);
    if (!mode || !*mode) {
        errno = EINVAL;
        return nullptr;
    }
    // fopen's flags, but a created file gets 0600 rather than 0666 & ~umask.
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC;
    switch (mode[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    int fd = open(p.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

void PrivateFileMode() { umask(077); }

namespace {
bool g_privateOk = true;

int PrivateEntry(const char* p, const struct stat* st, int type, struct FTW*) {
    mode_t want;
    if (type == FTW_D || type == FTW_DP) want = 0700;
    else if (type == FTW_F) want = 0600;
    else if (type == FTW_SL || type == FTW_SLN) return 0;
    else {
        g_privateOk = false;  // unreadable folder or a failed stat
        return 0;
    }
    if ((st->st_mode & 07777) != want && chmod(p, want) != 0) g_privateOk = false;
    return 0;
}
}  // namespace

bool MakePrivate(const char* path) {
    std::string p = StripSlashes(SysPath(path));
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return false;
    g_privateOk = true;
    // The folder itself first (pre-order), so a 0777 tree closes before its
    // contents are walked.
    if (nftw(p.c_str(), PrivateEntry, 16, FTW_PHYS) != 0) return false;
    return g_privateOk;
}

bool RemoveFile(const char* path) { return unlink(SysPath(path).c_str()) == 0; }

int RenameFile(const char* from, const char* to) {
    const std::string target = SysPath(to);
    // Hard-link then unlink: the target is never replaced (link fails on an
    // existing name), as a rename on Windows behaves.
    if (link(SysPath(from).c_str(), target.c_str()) == 0) {
        unlink(SysPath(from).c_str());
        return 0;
    }
    if (errno == EEXIST) return 1;
    // A file system without hard links: look, then rename.
    struct stat st;
    if (stat(target.c_str(), &st) == 0) return 1;
    return rename(SysPath(from).c_str(), target.c_str()) == 0 ? 0 : -1;
}

bool MoveFileOver(const char* from, const char* to) {
    return rename(SysPath(from).c_str(), SysPath(to).c_str()) == 0;
}

bool FileExists(const char* path) {
    struct stat st;
    return stat(SysPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirExists(const char* path) { return IsDir(SysPath(path)); }

long long FileSize(const char* path) {
    struct stat st;
    if (stat(SysPath(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

AppendResult AppendToFile(const char* path, const void* data, size_t len) {
    int fd = open(SysPath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC || errno == EDQUOT ? APPEND_DISK_FULL : APPEND_FAILED;
    const char* p = static_cast<const char*>(data);
    AppendResult result = APPEND_DONE;
    // One write; a second only when the system took part of it (a signal, or
    // the disk filling up, which the next write then reports).
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = n < 0 && (errno == ENOSPC || errno == EDQUOT) ? APPEND_DISK_FULL : APPEND_FAILED;
            break;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    if (close(fd) != 0 && result == APPEND_DONE)
        result = errno == ENOSPC || errno == EDQUOT ? APPEND_DISK_FULL : APPEND_FAILED;
    return result;
}

bool ListFiles(const char* dir, std::vector<std::string>* names) {
    names->clear();
    std::string d = StripSlashes(SysPath(dir));
    DIR* h = opendir(d.c_str());
    if (!h) return false;
    while (dirent* e = readdir(h)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (stat((d + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        std::string sjis;
        if (!Convert("UTF-8", "CP932", name, &sjis, false)) continue;
        names->push_back(sjis);
    }
    closedir(h);
    return true;
}

namespace {
std::string HomeDir() {
    const char* h = std::getenv("HOME");
    if (h && *h) return h;
    passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir) return pw->pw_dir;
    return std::string();
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs ("$HOME/..." or absolute).
std::string UserDirsDocuments(const std::string& home) {
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    std::string file = (cfg && *cfg) ? std::string(cfg) : home + "/.config";
    file += "/user-dirs.dirs";
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return std::string();
    char line[4096];
    std::string result;
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        const char key[] = "XDG_DOCUMENTS_DIR=";
        if (std::strncmp(p, key, sizeof key - 1) != 0) continue;
        p += sizeof key - 1;
        std::string v(p);
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {  // shell-style \" and \\ escapes
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out.push_back(v[i]);
        }
        if (out.compare(0, 5, "$HOME") == 0) out = home + out.substr(5);
        else if (out.compare(0, 7, "${HOME}") == 0) out = home + out.substr(7);
        result = out;
    }
    std::fclose(f);
    // "$HOME/" alone means the documents folder is disabled.
    if (!result.empty() && StripSlashes(result) == StripSlashes(home)) return std::string();
    return result;
}

bool ToSjisStrict(const std::string& utf8, std::string* out) {
    return Convert("UTF-8", "CP932", utf8, out, false);
}
}  // namespace

bool DocumentsDir(std::string* out) {
    std::string dir;
    const char* env = std::getenv("XDG_DOCUMENTS_DIR");
    if (env && *env) dir = env;
    std::string home = HomeDir();
    if (dir.empty() && !home.empty()) dir = UserDirsDocuments(home);
    if (dir.empty()) {
        if (home.empty()) return false;
        dir = StripSlashes(home) + "/Documents";
    }
    dir = StripSlashes(dir);
    return ToSjisStrict(dir, out);
}

bool DataDir(std::string* out) {
    const char* env = std::getenv("QUORVIN_DATA_DIR");
    if (env && *env) {
        std::string d = StripSlashes(env);
        return ToSjisStrict(d, out);
    }
    std::string docs;
    if (!DocumentsDir(&docs)) return false;
    *out = docs + "\\Quorvin";
    return true;
}

// ---------------------------------------------------------------------------
// Single-instance guard: an exclusive lock on "<dataDir>/.<name>.lock". The
// lock belongs to the open file, so it is freed when the process ends however
// it ends, and two processes with different data directories run side by side.
// ---------------------------------------------------------------------------

namespace {
int g_lockFd = -1;
}

int AcquireInstance(const char* name, const char* dataDir) {
    std::string dir = StripSlashes(SysPath(dataDir && *dataDir ? dataDir : "."));
    if (!IsDir(dir)) MakeDirSys(dir);  // the guard comes before the data folders
    std::string file = dir + "/." + SjisToUtf8(name && *name ? name : "instance") + ".lock";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return err == EWOULDBLOCK ? 0 : -1;
    }
    if (g_lockFd >= 0) close(g_lockFd);
    g_lockFd = fd;
    return 1;
}

void ReleaseInstance() {
    if (g_lockFd >= 0) {
        close(g_lockFd);
        g_lockFd = -1;
    }
}

// ---------------------------------------------------------------------------
// Host and interfaces
// ---------------------------------------------------------------------------

bool ListInterfaces(std::vector<Interface>* out) {
    out->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        Interface* itf = nullptr;
        for (auto& i : *out)
            if (i.description == a->ifa_name) itf = &i;
        if (!itf) {
            out->emplace_back();
            itf = &out->back();
            itf->description = a->ifa_name;
            itf->index = if_nametoindex(a->ifa_name);
        }
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
            char buf[INET_ADDRSTRLEN];
            const in_addr& in = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
            if (inet_ntop(AF_INET, &in, buf, sizeof buf)) {
                itf->addresses.push_back(buf);
                char mask[INET_ADDRSTRLEN] = "255.255.255.255";
                if (a->ifa_netmask && a->ifa_netmask->sa_family == AF_INET)
                    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr,
                              mask, sizeof mask);
                itf->masks.push_back(mask);
            }
        }
    }
    freeifaddrs(list);
    return true;
}

// Linux keeps the IPv4 routing table in /proc/net/route: a header line, then
// one line per route with the interface name, destination, gateway, flags,
// reference count, use, metric and mask, the addresses as hexadecimal words
// in the kernel's (network) byte order. Elsewhere there is no such file and
// no gateway is found.
bool DefaultGateway(const char* localIp, std::string* gateway) {
    FILE* f = std::fopen("/proc/net/route", "r");
    if (!f) return false;
    // The interface that holds localIp.
    std::string ownIface;
    ifaddrs* list = nullptr;
    in_addr local{};
    if (localIp && inet_pton(AF_INET, localIp, &local) == 1 && getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next)
            if (a->ifa_name && a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
                reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == local.s_addr)
                ownIface = a->ifa_name;
        freeifaddrs(list);
    }
    char line[512];
    bool found = false, foundOnOwn = false;
    unsigned long bestMetric = 0;
    std::uint32_t best = 0;
    if (!std::fgets(line, sizeof line, f)) {  // the header
        std::fclose(f);
        return false;
    }
    while (std::fgets(line, sizeof line, f)) {
        char name[64];
        unsigned long dest, gw, flags, refs, use, metric, mask;
        if (std::sscanf(line, "%63s %lx %lx %lx %lu %lu %lu %lx", name, &dest, &gw, &flags, &refs,
                        &use, &metric, &mask) != 8)
            continue;
        const unsigned long kUp = 0x1, kGateway = 0x2;
        if (dest != 0 || mask != 0 || (flags & (kUp | kGateway)) != (kUp | kGateway) || gw == 0)
            continue;
        bool onOwn = !ownIface.empty() && ownIface == name;
        if (found && (foundOnOwn && !onOwn)) continue;
        if (found && foundOnOwn == onOwn && metric >= bestMetric) continue;
        found = true;
        foundOnOwn = onOwn;
        bestMetric = metric;
        best = (std::uint32_t)gw;
    }
    std::fclose(f);
    if (!found) return false;
    in_addr g;
    g.s_addr = best;
    char buf[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &g, buf, sizeof buf)) return false;
    *gateway = buf;
    return true;
}

bool HostFirstAddress(std::string* out) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return false;
    name[sizeof name - 1] = 0;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
    char buf[INET_ADDRSTRLEN];
    bool ok = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf,
                        sizeof buf) != nullptr;
    freeaddrinfo(res);
    if (ok) *out = buf;
    return ok;
}

bool IsOwnAddress(const char* ip) {
    if (!ip || !*ip) return false;
    std::vector<Interface> list;
    if (ListInterfaces(&list)) {
        for (auto& i : list)
            for (auto& a : i.addresses)
                if (a == ip) return true;
    }
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip, &sa.sin_addr) != 1) return false;
    std::uint32_t h = ntohl(sa.sin_addr.s_addr);
    if (h == INADDR_ANY || h == INADDR_BROADCAST || IN_MULTICAST(h)) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

}  // namespace plat
