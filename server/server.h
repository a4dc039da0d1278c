// The rendezvous server's core: one UDP socket, the registry and the
// keep-alive timer. The front-ends (the tray dialog and the daemon) own the
// windows, the configuration and the event loop; they pass socket events and
// timer ticks in and show what the core reports through ServerView.
//
// Texts handed to the view are Shift-JIS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/datagram.h"
#include "platform/platform.h"
#include "server/registry.h"

// The socket channel and the timer of the server.
constexpr int kServerSocketChannel = 1025;  // WM_USER+1
constexpr int kServerTimerId = 777;
constexpr unsigned kServerProbeMs = 1800000;  // 30 minutes
// A probe round sends its "23" in slices, one slice per tick of this timer, so
// that the answers of a large registry arrive spread out instead of in one
// burst that overflows the socket's receive buffer (each client answers three
// times; a default buffer holds some 150 small datagrams).
constexpr int kServerPaceTimerId = 778;
constexpr unsigned kServerPaceMs = 5;
constexpr size_t kServerProbeSlice = 25;
// A list request is answered in slices too: a big registry makes one "24" per
// client, and while thousands of them went out in one go the socket was not
// read, so that registrations and probe answers arriving meanwhile were lost
// to a full receive buffer. One slice is sent at once and one per tick of
// this timer, the socket being read between them; the requests wait their
// turn, each answered whole from the registry as it was when its answer
// began. Beyond kServerListQueueMax waiting requests new ones are dropped.
constexpr int kServerListTimerId = 779;
constexpr unsigned kServerListMs = 1;
constexpr size_t kServerListSlice = 256;
constexpr size_t kServerListQueueMax = 256;
// What arrives while the thread is busy waits in the socket's receive buffer.
// A default one holds some 270 small datagrams; the server asks for this much
// (the system may cap it), room for several thousand.
constexpr int kServerRecvBuffer = 4 << 20;
constexpr unsigned kServerDefaultPort = 58215;

// What one source address may ask of the server. A "26" is answered with one
// datagram per registered client, so an unlimited answer would let a forged
// sender aim the whole list at a victim over and over.
struct ServerLimits;
// Reads the limits from the configuration file `iniPath` (section "Option":
// "ListIntervalMs" 1..3600000, "ListBurst" 1..1000, "MaxClientsPerAddress"
// 1..1000000), the defaults for missing keys. False, with `badKey` naming the
// first key that is not a number in its range (the limits then keep their
// defaults for it).
bool ReadServerLimits(const char* iniPath, ServerLimits* out, const char** badKey);
// Writes them back (so the file shows what is in force).
bool WriteServerLimits(const char* iniPath, const ServerLimits& limits);

struct ServerLimits {
    // List requests: a token bucket per source address holding `listBurst`
    // answers, refilled by one every `listIntervalMs`.
    unsigned listIntervalMs = 5000;
    unsigned listBurst = 1;
    // Registrations: at most this many entries from one address (clients
    // behind one NAT share an address but not a port).
    unsigned maxClientsPerAddress = 32;
};

// The address-field text that means "bind to any address".
extern const char kServerAnyAddressText[];

// What the core tells its front-end. Every method has a do-nothing default.
class ServerView {
public:
    virtual ~ServerView() {}
    // A report for the user (a warning message box in the dialog).
    virtual void Msg(const char* text, const char* title) {}
    // A new client was registered (it is the registry's head).
    virtual void Registered(const ServerEntry& e) {}
    // An entry was removed for not answering the probe.
    virtual void Removed(const ServerEntry& e) {}
    // A "27" from fromIp:fromPort was relayed as "35" to `recipients` entries.
    virtual void Relayed(const DgAnnounce& a, const char* fromIp, const char* fromPort,
                         size_t recipients) {}
    // A probe round finished: `probed` entries were sent "23", `removed` went.
    // The registry may have changed: the list should be shown again.
    virtual void Swept(size_t probed, size_t removed) {}
};

class RendezvousServer {
public:
    using SendFn = std::function<void(const char* data, int len, const char* ip, unsigned port)>;

    explicit RendezvousServer(ServerView* view);
    ~RendezvousServer();

    // Opens, registers and binds the UDP socket and sets its multicast TTL.
    // `bindIp` is a dotted address ("0.0.0.0" for any). Reports a failure to
    // the view, closes the socket and returns false; the server then stays
    // stopped. Starting a running server does nothing and returns true.
    bool Start(const char* bindIp, unsigned port);
    // Closes the socket; the registry stays. Returns false when closing
    // failed (reported to the view); the server is stopped either way.
    bool Stop();
    bool Running() const { return running_; }
    plat::Socket Sock() const { return sock_; }
    // The receive buffer the socket got at Start, in bytes (-1: unknown).
    int RecvBufferBytes() const { return recvBufferBytes_; }

    // Socket events of channel kServerSocketChannel and timer ticks.
    void OnSocketEvent(int channel, plat::Socket s, int event, int error);
    void OnTimer(int id);

    // One keep-alive round (what the timer does while running).
    void Tick();
    // Sends the next slice of the waiting list answers (what the list timer
    // does while running); stops the timer when none is left.
    void SendListSlice();
    // List requests still being answered or waiting, the one being answered included.
    size_t ListsWaiting() const { return listQueue_.size(); }

    // Handles one received datagram from ip:port: hands it to the handler of
    // its kind (server/dispatch.cpp); kinds without one are ignored.
    void HandleDatagram(const char* data, int len, const char* ip, const char* port);

    Registry& registry() { return registry_; }
    const Registry& registry() const { return registry_; }

    // Replaces the way datagrams leave (tests); by default they go out of the
    // server's socket.
    void SetSender(SendFn fn) { send_ = std::move(fn); }
    // The server's own endpoint, which datagrams never go to (set by Start;
    // tests may set it directly).
    void SetOwnEndpoint(const char* ip, unsigned port);

    void SetLimits(const ServerLimits& limits);
    const ServerLimits& Limits() const { return limits_; }
    // Replaces the millisecond clock of the limits (tests); plat::NowMs by default.
    void SetClock(std::function<std::uint64_t()> now) { now_ = std::move(now); }
    // List requests dropped by the limit or for a full queue, registrations
    // refused by the limit.
    size_t ListsDropped() const { return listsDropped_; }
    size_t RegistrationsRefused() const { return registrationsRefused_; }

private:
    // One received datagram as its handler sees it: the whole datagram, kind
    // included, and the address and port it came from as numeric text.
    struct Received {
        const char* data;
        size_t len;
        const char* ip;
        const char* port;
    };
    using Handler = void (RendezvousServer::*)(const Received& d);

    // The handler of datagram kind `kind` ("22", ...), or null for a kind
    // the server does not serve. Defined in server/dispatch.cpp, the one
    // table of kinds and handlers.
    static Handler HandlerFor(const char* kind);

    // The handlers, in server.cpp; each is called with a datagram of its kind
    // that came from another endpoint than the server's own.
    void OnRegister(const Received& d);  // "22": registration
    void OnAlive(const Received& d);     // "25": answer to the probe
    void OnList(const Received& d);      // "26": list request
    void OnAnnounce(const Received& d);  // "27": announcement to relay

    void Send(const std::string& d, const char* ip, const char* port);
    void Send(const std::string& d, const char* ip, unsigned port);
    bool IsOwnEndpoint(const char* ip, const char* port) const;
    void ReportSocketError(const char* title, int err);
    // Takes one list answer from the bucket of `ip`; false when it is empty.
    bool TakeListToken(const char* ip);

    // A source address's list-request bucket: its credit in milliseconds as
    // of `atMs`.
    struct Bucket {
        std::uint64_t atMs;
        std::uint64_t creditMs;
    };

    // Sends the next slice of the probe round's "23"; stops the pacing timer
    // when none are left.
    void SendProbeSlice();
    // The endpoints of the running probe round still to be probed.
    std::vector<std::pair<std::string, std::string>> probesLeft_;
    size_t probesSent_ = 0;

    // A list request waiting for its answer: where the answer goes.
    struct ListRequest {
        std::string ip;
        unsigned port;
    };
    // The requests in the order they came; the first is being answered.
    std::deque<ListRequest> listQueue_;
    // The answer of the first request, made when it began: its "24"
    // datagrams one after another, where each ends, and how many went out.
    std::string listBytes_;
    std::vector<std::uint32_t> listEnds_;
    size_t listSent_ = 0;
    bool listBegun_ = false;
    // Makes the answer of the first waiting request from the registry.
    void BeginListAnswer();

    ServerView* view_;
    ServerView nullView_;
    Registry registry_;
    plat::Socket sock_ = plat::kNoSocket;
    int recvBufferBytes_ = -1;
    bool running_ = false;
    SendFn send_;
    // Datagrams read per socket event, and their buffers.
    static constexpr int kReadBatch = 64;
    std::vector<char> recvBufs_;
    // The registration time text of the second whenSecond_.
    std::int64_t whenSecond_ = -1;
    char when_[16] = "";
    std::string ownIp_;
    unsigned ownPort_ = 0;
    ServerLimits limits_;
    std::function<std::uint64_t()> now_;
    std::unordered_map<std::string, Bucket> listBuckets_;
    size_t listsDropped_ = 0;
    size_t registrationsRefused_ = 0;
};

// The bind address for the text of the address field: "0.0.0.0" when it
// reads kServerAnyAddressText, else the text itself.
std::string ServerBindAddress(const char* field);
