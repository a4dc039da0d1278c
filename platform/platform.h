// The operating-system layer. The engine and the server core reach sockets,
// timers, threads, files, the clock, random bytes and the single-instance
// guard only through this header. There is one implementation per platform:
// platform/win32 (Winsock with WSAAsyncSelect, Win32 timers, a hidden event
// window) and platform/posix (BSD sockets and a poll loop).
//
// Text crossing this interface is Shift-JIS (CP932) bytes, paths included.
// Paths may use "\" as the separator, as the engine does everywhere; the POSIX
// side turns them into UTF-8 with "/" before calling the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// ---------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------

// A socket handle. 0 is never a valid socket (the engine uses 0 for "none").
using Socket = std::uintptr_t;
constexpr Socket kNoSocket = 0;

// Socket event codes; the same values as Winsock's FD_* bits.
enum : int {
    EV_READ = 0x01,
    EV_WRITE = 0x02,
    EV_ACCEPT = 0x08,
    EV_CONNECT = 0x10,
    EV_CLOSE = 0x20,
};

// Error codes as Winsock numbers them; the POSIX side translates errno.
enum : int {
    ERR_WOULDBLOCK = 10035,
    ERR_MSGSIZE = 10040,
    ERR_ADDRINUSE = 10048,
    ERR_ADDRNOTAVAIL = 10049,
    ERR_NETUNREACH = 10051,
    ERR_CONNRESET = 10054,
    ERR_NOTCONN = 10057,
    ERR_TIMEDOUT = 10060,
    ERR_CONNREFUSED = 10061,
    ERR_HOSTUNREACH = 10065,
};

// Called once before any socket is made / once at the end. NetCleanup returns
// false when the system refuses.
bool NetStartup();
bool NetCleanup();

// The last socket error of this thread, as a Winsock number.
int SockError();

// New non-blocking sockets; kNoSocket on failure (SockError tells why).
Socket UdpSocket();
Socket TcpSocket();

// Binds to a dotted IPv4 address ("0.0.0.0" for any) and port.
bool Bind(Socket s, const char* ip, unsigned port);
bool Listen(Socket s, int backlog);
// The longest queue of connections waiting to be accepted that the system
// allows (SOMAXCONN), for Listen.
int MaxListenBacklog();

// Accepts one connection: the new socket (non-blocking) and the peer's numeric
// address and port as text. kNoSocket when nothing is waiting (SockError is
// ERR_WOULDBLOCK) or on failure. `nameError` receives the error of the address
// conversion (0 when it worked); the socket is still returned then.
Socket Accept(Socket listener, char* ip, size_t ipSize, char* port, size_t portSize,
              int* nameError);

// The local port a socket is bound to (after Bind with port 0, say); 0 when
// it cannot be read.
unsigned LocalPort(Socket s);

// Resolves a host name or dotted address to an IPv4 address (network order),
// as gethostbyname then inet_addr/gethostbyaddr would.
bool Resolve(const char* host, std::uint32_t* addr);
// Parses a dotted IPv4 address (network order). False when it is not one.
bool ParseIPv4(const char* text, std::uint32_t* addr);
// Formats an IPv4 address (network order) as dotted text.
std::string FormatIPv4(std::uint32_t addr);

// Starts a connection. Returns 0 when connected or in progress (the result
// arrives as EV_CONNECT), else the error number.
int Connect(Socket s, std::uint32_t addr, unsigned port);

// Send and receive; the results are those of send/recv (-1 with SockError()).
int Send(Socket s, const void* data, int len);
int Recv(Socket s, void* buf, int len);
int SendTo(Socket s, const void* data, int len, const char* ip, unsigned port);
// Receives one datagram; the source as numeric text. `nameError` as in Accept.
int RecvFrom(Socket s, void* buf, int len, char* ip, size_t ipSize, char* port,
             size_t portSize, int* nameError);

// Several datagrams in one call where the system offers it (recvmmsg on
// Linux); elsewhere RecvFrom once per datagram, with the same results. Each
// slot gives its buffer; a received one gets its length (or `truncated` when
// it did not fit, its bytes then undefined), its source and `nameError` as
// RecvFrom. Returns how many slots were filled (0..count); `stopError` is 0
// when all were, else the error the next receive met (ERR_WOULDBLOCK when
// nothing more was waiting).
struct RecvSlot {
    char* buf;
    int cap;
    int len;
    bool truncated;
    int nameError;
    char ip[48];
    char port[8];
};
inline int RecvFromByOne(Socket s, RecvSlot* slots, int count, int* stopError) {
    *stopError = 0;
    for (int i = 0; i < count; ++i) {
        RecvSlot& d = slots[i];
        d.ip[0] = d.port[0] = '\0';
        d.truncated = false;
        d.nameError = 0;
        d.len = RecvFrom(s, d.buf, d.cap, d.ip, sizeof d.ip, d.port, sizeof d.port, &d.nameError);
        if (d.len >= 0) continue;
        if (SockError() == ERR_MSGSIZE) {
            d.truncated = true;
            continue;
        }
        *stopError = SockError();
        return i;
    }
    return count;
}
#if defined(_WIN32)
inline int RecvFromMany(Socket s, RecvSlot* slots, int count, int* stopError) {
    return RecvFromByOne(s, slots, count, stopError);
}
#else
int RecvFromMany(Socket s, RecvSlot* slots, int count, int* stopError);
#endif

// Several datagrams to one destination, in one call per up to 64 where the
// system offers it (sendmmsg on Linux); elsewhere SendTo once per datagram,
// with the same results: a datagram the system refuses is skipped (SockError
// then tells why) and the others still go. Returns how many were sent.
struct SendChunk {
    const char* data;
    int len;
};
inline int SendToByOne(Socket s, const SendChunk* d, int count, const char* ip, unsigned port) {
    int sent = 0;
    for (int i = 0; i < count; ++i)
        if (SendTo(s, d[i].data, d[i].len, ip, port) >= 0) ++sent;
    return sent;
}
#if defined(_WIN32)
inline int SendToMany(Socket s, const SendChunk* d, int count, const char* ip, unsigned port) {
    return SendToByOne(s, d, count, ip, port);
}
#else
int SendToMany(Socket s, const SendChunk* d, int count, const char* ip, unsigned port);
#endif

enum { SHUT_SEND = 1, SHUT_BOTH = 2 };
int Shutdown(Socket s, int how);  // 0 or -1
int CloseSocket(Socket s);        // 0 or -1
// Switches blocking mode (workers read their socket blocking, with a time-out).
bool SetBlocking(Socket s, bool blocking, unsigned recvTimeoutMs = 0);
// Waits at most `ms` for a non-blocking socket to take more bytes to send (or
// to have failed). False when the time ran out.
bool WaitWritable(Socket s, unsigned ms);

// Multicast on a UDP socket. `ifaceIp` is the local address of the interface.
bool JoinGroup(Socket s, const char* group, const char* ifaceIp);
bool SetMulticastInterface(Socket s, const char* ifaceIp);
bool SetMulticastLoop(Socket s, bool on);
bool SetMulticastTtl(Socket s, int ttl);
// Asks for a receive buffer of `bytes` (the system may grant less: Linux caps
// it at net.core.rmem_max). Returns the size the socket then has, or -1.
int SetRecvBuffer(Socket s, int bytes);

// The UDP socket of the client: bound to (ip, port), joined to `group`, and
// still receiving the group's datagrams. On Windows this is one socket bound to
// `ip`. On Linux a socket bound to a unicast address never sees multicast, so
// the POSIX side adds a receiver bound to the group and delivers its datagrams
// as events of the returned socket. Errors as the individual calls report them;
// `step` tells which step failed (1 create, 2 events, 3 bind, 4 join, 5 if,
// 6 loop, 7 ttl).
Socket OpenMulticastUdp(const char* ip, unsigned port, const char* group, int ttl,
                        int channel, int* step);

// ---------------------------------------------------------------------------
// Event loop: socket events, timers, calls on the main thread
// ---------------------------------------------------------------------------

// Receives socket events on the main thread. `channel` is the number given to
// SelectEvents (the client uses 1025 UDP, 1026 chat, 1027 file), `event` one of
// EV_*, `error` 0 or an error number (for EV_CONNECT, EV_CLOSE).
using SocketEventFn = void (*)(int channel, Socket s, int event, int error);
// Receives timer ticks on the main thread.
using TimerFn = void (*)(int id);

void SetSocketEventHandler(SocketEventFn fn);
void SetTimerHandler(TimerFn fn);

// Registers a socket for the events in `mask` (EV_* bits), reported on
// `channel`. A mask of 0 switches the socket's events off. Registering again
// replaces the previous registration. On failure returns false (SockError).
bool SelectEvents(Socket s, int channel, int mask);
// Forgets a socket (called by CloseSocket too).
void ForgetSocket(Socket s);

// Starts (or restarts) timer `id` with the period in milliseconds / stops it.
bool StartTimer(int id, unsigned periodMs);
void StopTimer(int id);

// Runs `fn` on the main thread: Post returns at once, SendAndWait returns when
// `fn` has run. Callable from any thread.
void PostToMain(std::function<void()> fn);
void SendAndWait(std::function<void()> fn);

// POSIX front-ends run this loop until Quit; the Win32 front-ends run their own
// message loop instead (events arrive through the hidden event window).
int RunLoop();
void Quit(int exitCode);
// POSIX only: watch a file descriptor (the console) for input on the loop.
void WatchInput(int fd, std::function<void()> onReadable);

// ---------------------------------------------------------------------------
// Threads, clock, random
// ---------------------------------------------------------------------------

// Starts a detached thread. False when it cannot start.
bool StartThread(std::function<void()> fn);
void SleepMs(unsigned ms);
// A monotonic millisecond clock.
std::uint64_t NowMs();
// Fills `buf` from the system's cryptographic random source.
bool RandomBytes(void* buf, size_t len);
// The last system error of this thread (GetLastError / errno).
long LastError();

// ---------------------------------------------------------------------------
// Files and folders (Shift-JIS paths)
// ---------------------------------------------------------------------------

// Creates a folder, and any missing folders above it. An existing folder
// counts as success.
bool MakeDir(const char* path);
// Opens a file like fopen; a file it creates is readable by the user alone
// (POSIX: 0600).
FILE* OpenFile(const char* path, const char* mode);
// What the process creates from now on is private to the user (POSIX: umask
// 077, so folders are 0700 and files 0600). Windows: nothing to do, the
// user's profile already is.
void PrivateFileMode();
// Makes `path` private to the user: a file 0600; a folder 0700 and, below it,
// folders 0700 and files 0600. Symbolic links are neither followed nor
// changed. True when `path` exists and everything could be changed; Windows
// returns true.
bool MakePrivate(const char* path);
bool RemoveFile(const char* path);
// Renames a file; never replaces an existing one. 0 done, 1 the target
// exists, -1 another failure (LastError).
int RenameFile(const char* from, const char* to);
// Moves `from` over `to` in one step, replacing `to` when it exists (a file
// rewritten in a scratch copy takes the place of the old one). On failure
// `to` is left as it was. True when done.
bool MoveFileOver(const char* from, const char* to);
bool FileExists(const char* path);
bool DirExists(const char* path);
// Size of a file in bytes, -1 when it cannot be read.
long long FileSize(const char* path);
// Appends `len` bytes to the end of `path` in one write, creating the file
// (private to the user, as OpenFile) when it is missing. A crash can cut
// only the bytes of this call. APPEND_DISK_FULL when the disk (or the user's
// quota) has no room; whatever fitted may have been written.
enum AppendResult { APPEND_DONE = 0, APPEND_DISK_FULL = 1, APPEND_FAILED = 2 };
AppendResult AppendToFile(const char* path, const void* data, size_t len);
// The names (Shift-JIS, without the folder) of the files in folder `dir`,
// folders and links to folders left out, in no particular order. A name that
// Shift-JIS cannot spell is left out too. False when the folder cannot be read.
bool ListFiles(const char* dir, std::vector<std::string>* names);
// The user's documents folder (no trailing separator).
bool DocumentsDir(std::string* out);
// The data directory: $QUORVIN_DATA_DIR when set, else documents + "\Quorvin".
bool DataDir(std::string* out);

// ---------------------------------------------------------------------------
// Single-instance guard
// ---------------------------------------------------------------------------

// Takes the guard `name` (a named mutex on Windows; a lock file in `dataDir` on
// POSIX). Returns 1 when taken, 0 when another process holds it, -1 on error.
int AcquireInstance(const char* name, const char* dataDir);
void ReleaseInstance();

// ---------------------------------------------------------------------------
// Host and interfaces
// ---------------------------------------------------------------------------

struct Interface {
    unsigned index = 0;
    std::string description;           // Shift-JIS
    std::vector<std::string> addresses;  // dotted IPv4, in table order
    std::vector<std::string> masks;      // the netmask of each address, dotted
};

// Every network interface with its IPv4 addresses (addresses may be empty).
bool ListInterfaces(std::vector<Interface>* out);
// The host name's first IPv4 address (gethostname + gethostbyname).
bool HostFirstAddress(std::string* out);
// True when `ip` is an address of this machine. Windows compares with the
// interface addresses; POSIX also accepts any address the system lets a
// socket bind to (all of 127.0.0.0/8, for several clients on one host).
bool IsOwnAddress(const char* ip);
// The gateway of the default route that traffic from `localIp` takes (dotted
// IPv4): on Linux from the routing table, on Windows from GetBestRoute, or
// the adapter's gateway (GetAdaptersAddresses) when the route names none.
// With several default routes, the one on the interface that holds `localIp`
// wins, then the one with the lowest metric. False when there is none.
bool DefaultGateway(const char* localIp, std::string* gateway);

// ---------------------------------------------------------------------------
// UPnP-IGD port mappings (libminiupnpc)
// ---------------------------------------------------------------------------

// What UpnpMapPorts did. `answered`: an Internet Gateway Device of our own
// network answered; `mapped`: every port is mapped (`external` holds the
// external ports in the order asked), else none is left mapped.
struct UpnpMapping {
    bool answered = false;
    bool mapped = false;
    int error = 0;               // the device's error code of a refusal
    std::string externalIp;      // the device's external address
    unsigned external[3] = {0, 0, 0};
    unsigned internal[3] = {0, 0, 0};
    bool udp[3] = {false, false, false};
    std::string controlUrl, serviceType;  // what renewal and deletion need
};
// Asks the Internet Gateway Device at `gatewayIp` to forward three ports to
// `localIp` (TCP or UDP each) for `leaseSeconds`: discovery by SSDP from
// `localIp` with a time-to-live of 1 (the local network only) for at most
// `discoverMs`, and only a device whose control address is `gatewayIp` is
// used. Each external port is asked the same as inside (or, on renewal, as
// `renew` holds it), and the next ones when the device has it taken.
// Blocking: run it on a worker thread.
UpnpMapping UpnpMapPorts(const char* localIp, const char* gatewayIp, const unsigned internal[3],
                         const bool udp[3], unsigned leaseSeconds, unsigned discoverMs,
                         const UpnpMapping* renew);
// Deletes the mappings that UpnpMapPorts made (blocking, a few seconds at most).
void UpnpUnmapPorts(const UpnpMapping& m);

// ---------------------------------------------------------------------------
// Text conversion
// ---------------------------------------------------------------------------

std::string SjisToUtf8(const std::string& sjis);
std::string Utf8ToSjis(const std::string& utf8);

}  // namespace plat
