// Sockets and event delivery on Windows: Winsock 2.2 in asynchronous mode.
// Every registered socket reports through WSAAsyncSelect to one hidden
// window of the main thread, whose procedure hands the events to the
// registered SocketEventFn; timers (SetTimer) and calls from other threads
// (PostMessage / SendMessage) arrive at the same window. The Win32
// front-ends' own message loops dispatch to it like to any other window.
// Which timers run, their handler and the calls posted before the window
// exists are kept by platform/mainthread.h, as on the POSIX side.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include "platform/win32/wintext.h"

#include <ws2tcpip.h>
#include <io.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <deque>
#include <vector>

#include "platform/mainthread.h"
#include "platform/platform.h"

namespace plat {

namespace {

// Private messages of the event window. Socket messages take the range 0x8100..0xBFFF, one message
// per channel.
enum : UINT {
    MSG_POST = WM_APP + 1,   // lParam: heap std::function, run and freed
    MSG_SEND = WM_APP + 2,   // lParam: std::function owned by the sender
    MSG_QUIT = WM_APP + 3,   // wParam: exit code
    MSG_SOCKET_FIRST = WM_APP + 0x100,  // one message per channel from here
    MSG_SOCKET_LAST = 0xBFFF,
};

// What a socket was last registered for: the channel its events go to and the FD_ bits asked for.
struct Registration {
    int channel;
    int mask;
};

std::mutex g_mu;  // guards the tables below and the window's creation
std::map<SOCKET, Registration> g_regs;
// The index of a channel here fixes its message number. Entries are never removed, so a channel
// keeps its message for the process's life.
std::vector<int> g_channels;  // message - MSG_SOCKET_FIRST -> channel

// Set once, under g_mu, by EnsureWindow; g_hwndThread is the thread that owns the window and
// receives its messages.
HWND g_hwnd = nullptr;
DWORD g_hwndThread = 0;
HINSTANCE g_instance = nullptr;
SocketEventFn g_sockFn = nullptr;
const DWORD g_mainThread = GetCurrentThreadId();  // static init runs on the main thread

void SetErr(int e) { WSASetLastError(e); }

// Finds or assigns the channel's message. For example, channels 7 then 3 get MSG_SOCKET_FIRST and
// MSG_SOCKET_FIRST+1, and asking for 7 again returns MSG_SOCKET_FIRST.
UINT MessageOf(int channel) {  // with g_mu held
    for (size_t i = 0; i < g_channels.size(); ++i)
        if (g_channels[i] == channel) return MSG_SOCKET_FIRST + static_cast<UINT>(i);
    // Returns 0 once the range is full, which happens after 0x3F00 distinct channels.
    if (MSG_SOCKET_FIRST + g_channels.size() > MSG_SOCKET_LAST) return 0;
    g_channels.push_back(channel);
    return MSG_SOCKET_FIRST + static_cast<UINT>(g_channels.size() - 1);
}

// Runs on the window's thread for every message sent to the event window.
LRESULT CALLBACK EventProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= MSG_SOCKET_FIRST && msg <= MSG_SOCKET_LAST) {
        SOCKET s = static_cast<SOCKET>(wp);
        int event = WSAGETSELECTEVENT(lp);
        int error = WSAGETSELECTERROR(lp);
        int channel;
        SocketEventFn fn;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            size_t i = msg - MSG_SOCKET_FIRST;
            if (i >= g_channels.size()) return 0;
            channel = g_channels[i];
            // Events still queued for a socket that was closed, switched off or
            // registered anew for other events are dropped.
            auto it = g_regs.find(s);
            // The event is a single FD_ bit from WSAAsyncSelect. It is delivered only if the
            // socket's current registration has the same channel and still asks for that bit.
            if (it == g_regs.end() || it->second.channel != channel ||
                !(it->second.mask & event))
                return 0;
            fn = g_sockFn;
        }
        // The handler is called after g_mu is released, so it may call SelectEvents, CloseSocket
        // or ForgetSocket, which lock it again.
        if (fn) fn(channel, static_cast<Socket>(s), event, error);
        return 0;
    }
    switch (msg) {
    case WM_TIMER:
        mainthread::Tick(static_cast<int>(wp));  // dropped when the timer was stopped
        return 0;
    case MSG_POST: {
        // The message owns the heap copy made by PostToMain or EnsureWindow; the unique_ptr frees
        // it after the call.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
        if (fn && *fn) (*fn)();
        return 0;
    }
    case MSG_SEND: {
        // Not freed here: SendMessageW in SendAndWait blocks until this returns, so the sender's
        // local function is still alive.
        auto* fn = reinterpret_cast<std::function<void()>*>(lp);
        if (fn && *fn) (*fn)();
        return 0;
    }
    case MSG_QUIT:
        // PostQuitMessage ends only the calling thread's loop, so other threads reach it through
        // this message.
        PostQuitMessage(static_cast<int>(wp));
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// Creates the event window when called on the main thread (or, before the
// main thread has made it, on whichever thread first asks on the main one).
HWND EnsureWindow() {
    // Once the window exists every caller gets it. Until then, only the main thread may create it,
    // and other threads get nullptr.
    if (g_hwnd) return g_hwnd;
    if (GetCurrentThreadId() != g_mainThread) return nullptr;
    HINSTANCE inst = g_instance ? g_instance : GetModuleHandleW(nullptr);
    WNDCLASSW wc;
    std::memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = EventProc;
    wc.hInstance = inst;
    wc.lpszClassName = L"QuorvinEventWindow";
    RegisterClassW(&wc);  // fails harmlessly when already registered
    // HWND_MESSAGE makes a message-only window: never shown, and it receives no broadcasts.
    HWND h = CreateWindowExW(0, L"QuorvinEventWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                             nullptr, inst, nullptr);
    if (!h) return nullptr;
    std::deque<std::function<void()>> early;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // Publishing g_hwnd and taking the queued calls under the same lock that PostToMain checks
        // g_hwnd under means each early call is either taken here or posted directly by
        // PostToMain.
        g_hwnd = h;
        g_hwndThread = GetCurrentThreadId();
        early = mainthread::TakeCalls();
    }
    // Early calls are posted, not run, so they run from the message loop in their queued order. A
    // failed post frees the copy.
    for (auto& fn : early) {
        auto* heap = new std::function<void()>(std::move(fn));
        if (!PostMessageW(h, MSG_POST, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
    }
    return h;
}

// False before the window exists, on every thread.
bool OnWindowThread() { return g_hwnd && GetCurrentThreadId() == g_hwndThread; }

int g_wsaUsers = 0;
// Lets address helpers work before NetStartup. The result of the first call is kept, so a failed
// start is not retried.
bool EnsureWsa() {
    static bool started = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    return started;
}

bool FillAddr(sockaddr_in* sa, const char* ip, unsigned port) {
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<u_short>(port));
    // A null or empty address means any local address. Otherwise only dotted IPv4 text is taken,
    // with no name lookup.
    if (!ip || !*ip) {
        sa->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, ip, &sa->sin_addr) != 1) {
        SetErr(WSAEINVAL);
        return false;
    }
    return true;
}

int NameOf(const sockaddr_in& sa, char* ip, size_t ipSize, char* port, size_t portSize) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    int r = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host,
                        serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
    // Sizes are checked before strcpy, and on any failure both buffers are left as empty strings.
    if (r == 0 && ((ip && std::strlen(host) >= ipSize) || (port && std::strlen(serv) >= portSize)))
        r = WSAEFAULT;
    if (r != 0) {
        if (ip && ipSize) ip[0] = 0;
        if (port && portSize) port[0] = 0;
        return r;
    }
    if (ip) std::strcpy(ip, host);
    if (port) std::strcpy(port, serv);
    return 0;
}

bool SetOpt(SOCKET s, int level, int name, const void* v, int len) {
    return setsockopt(s, level, name, static_cast<const char*>(v), len) == 0;
}

// Sockets are made non-blocking from the start. On failure, kNoSocket is returned with socket()'s
// error left for SockError.
Socket MakeSocket(int type, int proto) {
    EnsureWsa();
    SOCKET s = socket(AF_INET, type, proto);
    if (s == INVALID_SOCKET) return kNoSocket;
    u_long nb = 1;
    ioctlsocket(s, FIONBIO, &nb);
    return static_cast<Socket>(s);
}

}  // namespace

// Returns nullptr if called off the main thread before the window exists.
HWND EventWindow() { return EnsureWindow(); }

// ---------------------------------------------------------------------------

bool NetStartup() {
    // Each call is its own WSAStartup and is matched by one NetCleanup. When called on the main
    // thread, this also creates the event window.
    WSADATA d;
    if (WSAStartup(MAKEWORD(2, 2), &d) != 0) return false;
    ++g_wsaUsers;
    EnsureWindow();
    return true;
}

bool NetCleanup() {
    if (g_wsaUsers > 0) --g_wsaUsers;
    return WSACleanup() == 0;
}

int SockError() { return WSAGetLastError(); }

Socket UdpSocket() { return MakeSocket(SOCK_DGRAM, IPPROTO_UDP); }
Socket TcpSocket() { return MakeSocket(SOCK_STREAM, IPPROTO_TCP); }

bool Bind(Socket s, const char* ip, unsigned port) {
    sockaddr_in sa;
    if (!FillAddr(&sa, ip, port)) return false;
    return bind(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool Listen(Socket s, int backlog) { return listen(static_cast<SOCKET>(s), backlog) == 0; }

int MaxListenBacklog() { return SOMAXCONN; }

// For example, after Bind with port 0 this gives the port the system chose; 0 on failure.
unsigned LocalPort(Socket s) {
    sockaddr_in sa;
    int len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

Socket Accept(Socket listener, char* ip, size_t ipSize, char* port, size_t portSize,
              int* nameError) {
    sockaddr_in sa;
    int len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (nameError) *nameError = 0;
    SOCKET a = accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&sa), &len);
    if (a == INVALID_SOCKET) return kNoSocket;
    // The new socket inherits the listener's registration (and so is
    // non-blocking); the caller registers it for its own events.
    int ne = NameOf(sa, ip, ipSize, port, portSize);
    // A name error does not fail the accept; the socket is still returned.
    if (nameError) *nameError = ne;
    return static_cast<Socket>(a);
}

bool Resolve(const char* host, std::uint32_t* addr) {
    EnsureWsa();
    if (!host || !*host) {
        SetErr(WSAHOST_NOT_FOUND);
        return false;
    }
    // A name lookup is tried first. If it fails, dotted text is taken with inet_addr; the address
    // is in network byte order.
    hostent* he = gethostbyname(host);
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list[0]) {
        int err = WSAGetLastError();
        unsigned long a = inet_addr(host);
        if (a != INADDR_NONE || std::strcmp(host, "255.255.255.255") == 0) {
            *addr = a;
            return true;
        }
        // Keeps the lookup's own error when it set one.
        SetErr(err ? err : WSAHOST_NOT_FOUND);
        return false;
    }
    std::memcpy(addr, he->h_addr_list[0], 4);
    return true;
}

bool ParseIPv4(const char* text, std::uint32_t* addr) {
    EnsureWsa();
    in_addr a;
    if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
    *addr = a.s_addr;
    return true;
}

std::string FormatIPv4(std::uint32_t addr) {
    EnsureWsa();
    in_addr a;
    a.s_addr = addr;
    char buf[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return std::string();
    return buf;
}

int Connect(Socket s, std::uint32_t addr, unsigned port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(static_cast<u_short>(port));
    if (connect(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    int err = WSAGetLastError();
    // A non-blocking connect in progress reports WSAEWOULDBLOCK, which counts as success here; the
    // outcome comes later, for example through WaitWritable.
    return err == WSAEWOULDBLOCK ? 0 : err;
}

int Send(Socket s, const void* data, int len) {
    return send(static_cast<SOCKET>(s), static_cast<const char*>(data), len, 0);
}

int Recv(Socket s, void* buf, int len) {
    return recv(static_cast<SOCKET>(s), static_cast<char*>(buf), len, 0);
}

int SendTo(Socket s, const void* data, int len, const char* ip, unsigned port) {
    sockaddr_in sa;
    if (!FillAddr(&sa, ip, port)) return -1;
    return sendto(static_cast<SOCKET>(s), static_cast<const char*>(data), len, 0,
                  reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int RecvFrom(Socket s, void* buf, int len, char* ip, size_t ipSize, char* port,
             size_t portSize, int* nameError) {
    sockaddr_in sa;
    int sl = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    if (nameError) *nameError = 0;
    int n = recvfrom(static_cast<SOCKET>(s), static_cast<char*>(buf), len, 0,
                     reinterpret_cast<sockaddr*>(&sa), &sl);
    if (n < 0) return -1;
    // NameOf may change the last error, so recvfrom's is saved and restored around it.
    int err = WSAGetLastError();
    int ne = NameOf(sa, ip, ipSize, port, portSize);
    if (nameError) *nameError = ne;
    WSASetLastError(err);
    return n;
}

int Shutdown(Socket s, int how) {
    // Maps the portable SHUT_ values; any other value shuts down receiving.
    int h = how == SHUT_SEND ? SD_SEND : how == SHUT_BOTH ? SD_BOTH : SD_RECEIVE;
    return shutdown(static_cast<SOCKET>(s), h) == 0 ? 0 : -1;
}

int CloseSocket(Socket s) {
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // Removed before closing, so socket messages still queued for this handle find no
        // registration and are dropped.
        g_regs.erase(static_cast<SOCKET>(s));
    }
    return closesocket(static_cast<SOCKET>(s)) == 0 ? 0 : -1;
}

bool WaitWritable(Socket s, unsigned ms) {
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(static_cast<SOCKET>(s), &w);
    FD_SET(static_cast<SOCKET>(s), &e);
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    // The first argument is ignored by Winsock. A failed non-blocking connect shows up in the
    // exception set, so true does not by itself mean the connection succeeded.
    return select(0, nullptr, &w, &e, &tv) > 0;
}

bool SetBlocking(Socket s, bool blocking, unsigned recvTimeoutMs) {
    SOCKET so = static_cast<SOCKET>(s);
    if (blocking) {
        // A socket registered with WSAAsyncSelect cannot be made blocking.
        ForgetSocket(s);
        // Cancels unconditionally, since ForgetSocket cancels only sockets found in g_regs.
        WSAAsyncSelect(so, g_hwnd, 0, 0);
    }
    u_long nb = blocking ? 0 : 1;
    if (ioctlsocket(so, FIONBIO, &nb) != 0) return false;
    DWORD tv = recvTimeoutMs;
    // On a blocking socket, 0 means no timeout and clears an earlier one. A non-blocking socket
    // with 0 keeps its option as it was.
    if (blocking || recvTimeoutMs) return SetOpt(so, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

bool JoinGroup(Socket s, const char* group, const char* ifaceIp) {
    ip_mreq mr;
    std::memset(&mr, 0, sizeof mr);
    if (inet_pton(AF_INET, group, &mr.imr_multiaddr) != 1) {
        SetErr(WSAEINVAL);
        return false;
    }
    if (!ifaceIp || !*ifaceIp) mr.imr_interface.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, ifaceIp, &mr.imr_interface) != 1) {
        SetErr(WSAEINVAL);
        return false;
    }
    return SetOpt(static_cast<SOCKET>(s), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof mr);
}

bool SetMulticastInterface(Socket s, const char* ifaceIp) {
    in_addr a;
    if (!ifaceIp || inet_pton(AF_INET, ifaceIp, &a) != 1) {
        SetErr(WSAEINVAL);
        return false;
    }
    return SetOpt(static_cast<SOCKET>(s), IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
}

bool SetMulticastLoop(Socket s, bool on) {
    DWORD v = on ? 1 : 0;
    return SetOpt(static_cast<SOCKET>(s), IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v);
}

bool SetMulticastTtl(Socket s, int ttl) {
    DWORD v = static_cast<DWORD>(ttl);
    return SetOpt(static_cast<SOCKET>(s), IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v);
}

int SetRecvBuffer(Socket s, int bytes) {
    const SOCKET h = static_cast<SOCKET>(s);
    if (!SetOpt(h, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes)) return -1;
    int have = 0;
    int len = sizeof have;
    if (getsockopt(h, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&have), &len) != 0) return -1;
    return have;
}

// One socket bound to (ip, port), joined to the group on the interface `ip`;
// Windows delivers the group's datagrams to it.
Socket OpenMulticastUdp(const char* ip, unsigned port, const char* group, int ttl,
                        int channel, int* step) {
    int dummy;
    // `step` tells the caller where it failed: 1 socket, 2 event selection, 3 bind, 4 join, 5
    // interface, 6 loopback, 7 TTL.
    if (!step) step = &dummy;
    *step = 1;
    Socket s = UdpSocket();
    if (s == kNoSocket) return kNoSocket;
    // The last error is saved across CloseSocket so the caller sees the failing call's error, not
    // the close's.
    auto fail = [&](int st) {
        int err = WSAGetLastError();
        *step = st;
        CloseSocket(s);
        WSASetLastError(err);
        return kNoSocket;
    };
    // WSAEWOULDBLOCK from registration is not counted as a failure.
    if (!SelectEvents(s, channel, EV_READ) && WSAGetLastError() != WSAEWOULDBLOCK) return fail(2);
    if (!Bind(s, ip, port)) return fail(3);
    if (!JoinGroup(s, group, ip)) return fail(4);
    if (!SetMulticastInterface(s, ip)) return fail(5);
    if (!SetMulticastLoop(s, false)) return fail(6);
    if (!SetMulticastTtl(s, ttl)) return fail(7);
    return s;
}

// ---------------------------------------------------------------------------
// Event delivery
// ---------------------------------------------------------------------------

void SetSocketEventHandler(SocketEventFn fn) {
    // The window is needed to receive events; it is created here only when called on the main
    // thread.
    EnsureWindow();
    std::lock_guard<std::mutex> lk(g_mu);
    g_sockFn = fn;
}

void SetTimerHandler(TimerFn fn) {
    EnsureWindow();
    mainthread::SetTickHandler(fn);
}

// A mask of 0 switches the socket off. A new mask replaces the old one, both here and in Winsock.
bool SelectEvents(Socket s, int channel, int mask) {
    HWND h = EnsureWindow();
    if (!h) {
        SetErr(WSANOTINITIALISED);
        return false;
    }
    SOCKET so = static_cast<SOCKET>(s);
    UINT msg;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        msg = MessageOf(channel);
        // The registration is recorded before WSAAsyncSelect, so an event that arrives at once
        // finds it. It is removed again if WSAAsyncSelect fails.
        if (mask) g_regs[so] = Registration{channel, mask};
        else g_regs.erase(so);
    }
    // 0 means no message number is left for a new channel.
    if (!msg) {
        SetErr(WSAEINVAL);
        return false;
    }
    if (WSAAsyncSelect(so, h, mask ? msg : 0, mask) != 0) {
        int err = WSAGetLastError();
        std::lock_guard<std::mutex> lk(g_mu);
        g_regs.erase(so);
        WSASetLastError(err);
        return false;
    }
    return true;
}

// Keeps the last error, so it can run in error paths before SockError is read.
void ForgetSocket(Socket s) {
    SOCKET so = static_cast<SOCKET>(s);
    bool known;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        known = g_regs.erase(so) > 0;
    }
    if (known && g_hwnd) {
        int err = WSAGetLastError();
        WSAAsyncSelect(so, g_hwnd, 0, 0);
        WSASetLastError(err);
    }
}

bool StartTimer(int id, unsigned periodMs) {
    // WM_TIMER goes to the window's own thread, so other threads run this there and wait for the
    // result.
    if (!OnWindowThread() && g_hwnd) {  // timers belong to the window's thread
        bool ok = false;
        SendAndWait([&] { ok = StartTimer(id, periodMs); });
        return ok;
    }
    HWND h = EnsureWindow();
    if (!h) return false;
    // A period of 0 is passed as 1 ms. Starting an id that is already running replaces its timer.
    if (!SetTimer(h, static_cast<UINT_PTR>(id), periodMs ? periodMs : 1, nullptr)) return false;
    mainthread::StartTimer(id, periodMs, 0);  // Windows keeps the time; only "running" counts
    return true;
}

void StopTimer(int id) {
    if (!g_hwnd) return;
    if (!OnWindowThread()) {
        SendAndWait([&] { StopTimer(id); });
        return;
    }
    KillTimer(g_hwnd, static_cast<UINT_PTR>(id));
    mainthread::StopTimer(id);  // a tick already queued is dropped by the window
}

void PostToMain(std::function<void()> fn) {
    if (!fn) return;
    HWND h = EnsureWindow();
    // The window may have been published by the main thread since EnsureWindow returned, so g_hwnd
    // is checked again under g_mu before queueing.
    if (!h) {
        std::lock_guard<std::mutex> lk(g_mu);
        if (!g_hwnd) {
            mainthread::Queue(std::move(fn));  // posted once the main thread makes the window
            return;
        }
        h = g_hwnd;
    }
    // The message owns this copy and EventProc frees it; it is freed here if the post fails.
    auto* heap = new std::function<void()>(std::move(fn));
    if (!PostMessageW(h, MSG_POST, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

void SendAndWait(std::function<void()> fn) {
    if (!fn) return;
    HWND h = EnsureWindow();
    // Runs on the calling thread when there is no window yet or the caller already owns it.
    if (!h || OnWindowThread()) {
        fn();
        return;
    }
    // Blocks until EventProc has run the function on the window's thread.
    SendMessageW(h, MSG_SEND, 0, reinterpret_cast<LPARAM>(&fn));
}

int RunLoop() {
    EnsureWindow();
    MSG m;
    int r;
    while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // GetMessageW returns 0 on WM_QUIT, whose wParam is the exit code, and -1 on error.
    return r < 0 ? -1 : static_cast<int>(m.wParam);
}

void Quit(int exitCode) {
    // The window's thread, or the main thread before any window exists, ends its own loop
    // directly. Other threads post MSG_QUIT, and nothing happens when no window exists yet.
    if (OnWindowThread() || (!g_hwnd && GetCurrentThreadId() == g_mainThread)) {
        PostQuitMessage(exitCode);
        return;
    }
    if (g_hwnd) PostMessageW(g_hwnd, MSG_QUIT, static_cast<WPARAM>(exitCode), 0);
}

// Console input on Windows: a thread waits until the descriptor has input (or
// has ended) and runs the callback on the main thread, which reads it.
void WatchInput(int fd, std::function<void()> onReadable) {
    // One thread per descriptor. A new callback replaces the old one without starting a second
    // thread, and a null callback removes the entry so the thread stops when it next looks.
    static std::mutex mu;
    static std::map<int, std::shared_ptr<std::function<void()>>> watched;
    std::lock_guard<std::mutex> lk(mu);
    if (!onReadable) {
        watched.erase(fd);
        return;
    }
    bool running = watched.count(fd) > 0;
    watched[fd] = std::make_shared<std::function<void()>>(std::move(onReadable));
    if (running) return;
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (in == INVALID_HANDLE_VALUE) {
        watched.erase(fd);
        return;
    }
    StartThread([fd, in] {
        DWORD type = GetFileType(in);
        for (;;) {
            bool ended = false;
            if (type == FILE_TYPE_PIPE) {
                DWORD avail = 0;
                // A failed peek means the pipe has ended. The callback then runs one last time so
                // the reader sees the end, and the entry is removed.
                if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) ended = true;
                else if (avail == 0) {
                    Sleep(20);
                    continue;
                }
            } else if (type == FILE_TYPE_CHAR) {
                // Console handles are waited on for 200 ms at a time, so the thread notices being
                // unwatched within that time.
                if (WaitForSingleObject(in, 200) != WAIT_OBJECT_0) {
                    std::lock_guard<std::mutex> lk2(mu);
                    if (!watched.count(fd)) return;
                    continue;
                }
            }
            std::shared_ptr<std::function<void()>> fn;
            {
                std::lock_guard<std::mutex> lk2(mu);
                auto it = watched.find(fd);
                if (it == watched.end()) return;
                fn = it->second;
                if (ended) watched.erase(it);
            }
            // Waiting for the main thread to finish the callback means the input is read before
            // the next check, so the same bytes are not reported twice. The shared_ptr keeps the
            // callback alive if it is replaced meanwhile.
            SendAndWait([fn] { (*fn)(); });
            if (ended) return;
            // Handles that are neither pipes nor consoles are reported every 20 ms.
            if (type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR) Sleep(20);
        }
    });
}

}  // namespace plat

void plat_win32_Init(HINSTANCE instance) {
    // Stored before the window is made, so the window class is registered with this instance; the
    // window is created only when this runs on the main thread.
    plat::g_instance = instance;
    plat::EnsureWindow();
}
