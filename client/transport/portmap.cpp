/*
 * Maps the client's chat, file and UDP ports at the default gateway and tracks the result, driven
 * from the main loop by one timer and one UDP socket. BeginAttempt reads the interfaces, finds the
 * gateway and opens the socket. StartPhase then tries PCP, NAT-PMP and UPnP in that order, and
 * PortMapSocketEvent matches each answer against every mapping's own request. CheckPhaseDone
 * either succeeds, once all three ports are mapped, or deletes what the way mapped and moves on.
 * Every step reads and writes the single State g and reports through the status hook. UPnP runs on
 * a worker thread and is tied to the current attempt by a generation counter.
 */
#include "transport/portmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "base/boundedcopy.h"
#include "base/constants.h"
#include "base/myrecord.h"
#include "platform/platform.h"
#include "transport/addrclass.h"
#include "transport/natpmp.h"
#include "transport/pcp.h"
#include "transport/timers.h"

namespace {

// What we ask for, and how long we wait.
enum : unsigned {
    // The lifetime asked of every way. UPnP has no granted lifetime here, so its renewal comes
    // after half of this, 1800 s.
    kLeaseSeconds = 3600,
    // The floor on the renewal delay. For a gateway granting 20 s, half would be 10 s, so the
    // renewal comes after 30 s instead.
    kMinRenewSeconds = 30,
    kRetryMs = 300000,       // a failed attempt is tried again after five minutes
    kFirstWaitMs = 250,      // the waits after the 1st, 2nd and 3rd send of a way
    kDeleteWaitMs = 500,     // at shutdown
    kUpnpDiscoverMs = 2000,  // the bound of the UPnP search
};
// Indexed by g.sends. StartPhase sends and waits 250 ms, and each Tick resends and waits 500 ms
// and then 1000 ms. At the fourth Tick sends is 3, so a silent way gets about 1.75 s before
// NextWay.
const unsigned kWaits[3] = {kFirstWaitMs, 500, 1000};

// Idle means no attempt is running, so a timer tick then starts a renewal or a retry.
enum class Phase { Idle, Pcp, NatPmp, Upnp };

// One of the three mappings.
struct Mapping {
    unsigned internalPort = 0;
    bool udp = false;
    // PCP matches answers by this nonce. A fresh attempt draws it at random and a renewal keeps
    // it.
    std::uint8_t nonce[pcp::kNonceSize] = {};
    // This is reset by each StartPhase. None means still awaited: SendPhase resends only these,
    // and only these are matched against answers.
    enum { None, Mapped, Refused } got = None;
    unsigned externalPort = 0;
    std::uint32_t lifetime = 0;
    std::uint32_t externalAddr = 0;  // PCP names it in every answer
};

struct State {
    PortMapStatus status;
    bool started = false;  // between PortMapStart and PortMapStop
    // This runs at most once per PortMapStart, through EndFirstAttempt.
    void (*onFirstEnded)() = nullptr;
    void (*statusHook)() = nullptr;
    plat::Socket sock = plat::kNoSocket;
    // A value of 0 means no usable gateway. Fail then reports NoGateway, and SendToGateway sends
    // nothing.
    std::uint32_t gateway = 0;
    Phase phase = Phase::Idle;
    // This is the index of the next kWaits entry. At 3 the way is given up.
    int sends = 0;          // how many times the current way has sent
    bool renewing = false;  // the attempt renews a mapping we hold
    // The way that last succeeded. A renewal starts with it.
    MapMethod renewMethod = MapMethod::None;
    Mapping maps[3];        // chat (TCP), file (TCP), datagrams (UDP)
    bool natAddressDone = false;
    std::uint32_t natAddress = 0;
    bool answered = false;  // some way got a well-formed answer in this attempt
    bool refused = false;
    unsigned refusal = 0;
    // This is bumped by every UPnP phase start and by PortMapStop, so an older worker's result no
    // longer matches.
    unsigned generation = 0;  // tells a late UPnP result from the current one
    plat::UpnpMapping upnpHeld;  // what UPnP mapped, for renewal and deletion
    bool upnpHolds = false;
    // Our interfaces, for deciding who is on the local network.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> subnets;  // address, mask
    // These are filled by MarkLocalPeer and checked by IsLocalPeer.
    std::set<std::uint32_t> localPeers;
};

State g;

// strtoul gives 0 for non-numeric text, and the mask keeps the low 16 bits, so "70000" becomes
// 70000 & 0xFFFF = 4464.
unsigned PortOf(const char* text) { return (unsigned)std::strtoul(text, nullptr, 10) & 0xFFFF; }

// Returns 0 for null or unparsable text. Callers treat 0 as "no address".
std::uint32_t Addr(const char* text) {
    std::uint32_t a = 0;
    return text && plat::ParseIPv4(text, &a) ? a : 0;
}

void Changed() {
    if (g.statusHook) g.statusHook();
}

// Each address is paired with the mask at the same index. A missing mask counts as all ones, so
// only that exact address matches. Addresses that are not IPv4 parse to 0 and are skipped.
void ReadSubnets() {
    g.subnets.clear();
    std::vector<plat::Interface> list;
    if (!plat::ListInterfaces(&list)) return;
    for (const plat::Interface& i : list)
        for (size_t k = 0; k < i.addresses.size(); ++k) {
            std::uint32_t a = Addr(i.addresses[k].c_str());
            std::uint32_t m = k < i.masks.size() ? Addr(i.masks[k].c_str()) : 0xFFFFFFFFu;
            if (a != 0) g.subnets.emplace_back(a, m);
        }
}

// The gateway of our address's default route, when it lies in the subnet of
// our address (so a request to it leaves by our own interface).
bool FindGateway() {
    std::string gw;
    g.gateway = 0;
    g.status.gateway[0] = '\0';
    if (!plat::DefaultGateway(g_my.ip, &gw)) return false;
    std::uint32_t gwa = Addr(gw.c_str()), own = Addr(g_my.ip);
    if (gwa == 0 || own == 0) return false;
    // The gateway is kept only when our own address is one of the interface addresses and the
    // gateway lies in that address's subnet.
    for (const auto& s : g.subnets)
        if (s.first == own && SameSubnet(gwa, own, s.second)) {
            g.gateway = gwa;
            // A dotted IPv4 address is at most 15 characters, which fits gateway[16].
            CopyField(g.status.gateway, gw.c_str(), 15);
            return true;
        }
    return false;
}

bool OpenSocket() {
    // Succeed leaves the socket open, so a renewal reuses it. Fail closes it, so a retry opens a
    // new one.
    if (g.sock != plat::kNoSocket) return true;
    plat::Socket s = plat::UdpSocket();
    if (s == plat::kNoSocket) return false;
    // Binding to our own address with an ephemeral port makes the requests leave by that
    // interface. Read events arrive on channel MSG_PORTMAP.
    if (!plat::Bind(s, g_my.ip, 0) || !plat::SelectEvents(s, MSG_PORTMAP, plat::EV_READ)) {
        plat::CloseSocket(s);
        return false;
    }
    g.sock = s;
    return true;
}

void CloseSocket() {
    if (g.sock == plat::kNoSocket) return;
    plat::CloseSocket(g.sock);
    g.sock = plat::kNoSocket;
}

// NAT-PMP uses the same gateway port as PCP, so both ways send here.
void SendToGateway(const std::uint8_t* data, size_t len) {
    if (g.sock == plat::kNoSocket || g.gateway == 0) return;
    plat::SendTo(g.sock, data, (int)len, plat::FormatIPv4(g.gateway).c_str(), pcp::kPort);
}

// The same request is built to send and to match answers. Its fields, nonce included, must stay
// the same for a Mapping during a way, or its answers would parse as Invalid.
pcp::MapRequest PcpRequest(const Mapping& m, std::uint32_t lifetime) {
    pcp::MapRequest r;
    r.clientAddr = Addr(g_my.ip);
    std::memcpy(r.nonce, m.nonce, sizeof r.nonce);
    r.protocol = m.udp ? pcp::kProtoUdp : pcp::kProtoTcp;
    r.internalPort = m.internalPort;
    // A renewal asks for the port it holds; otherwise the same as inside.
    r.suggestedPort = m.externalPort ? m.externalPort : m.internalPort;
    r.lifetime = lifetime;
    return r;
}

natpmp::MapRequest NatRequest(const Mapping& m, std::uint32_t lifetime) {
    natpmp::MapRequest r;
    r.opcode = m.udp ? natpmp::kOpMapUdp : natpmp::kOpMapTcp;
    r.internalPort = m.internalPort;
    // A deletion (lifetime 0) suggests port 0. Otherwise the request asks for the held port or,
    // failing that, the internal one.
    r.suggestedPort = lifetime == 0 ? 0 : (m.externalPort ? m.externalPort : m.internalPort);
    r.lifetime = lifetime;
    return r;
}

// Mappings already answered are skipped, so a resend repeats only what is still open.
void SendPhase() {
    for (const Mapping& m : g.maps) {
        if (m.got != Mapping::None) continue;
        if (g.phase == Phase::Pcp) {
            std::uint8_t out[pcp::kRequestSize];
            pcp::BuildMapRequest(PcpRequest(m, kLeaseSeconds), out);
            SendToGateway(out, sizeof out);
        } else if (g.phase == Phase::NatPmp) {
            std::uint8_t out[natpmp::kMapRequestSize];
            natpmp::BuildMapRequest(NatRequest(m, kLeaseSeconds), out);
            SendToGateway(out, sizeof out);
        }
    }
    // NAT-PMP map answers carry no external address, so the address request is resent until it is
    // answered.
    if (g.phase == Phase::NatPmp && !g.natAddressDone) {
        std::uint8_t out[natpmp::kAddressRequestSize];
        natpmp::BuildAddressRequest(out);
        SendToGateway(out, sizeof out);
    }
}

// Deletes what the current way mapped, without waiting for answers.
void SendDeletes(Phase phase) {
    // Only Mapped entries are deleted. The UPnP phase sends nothing here.
    for (const Mapping& m : g.maps) {
        if (m.got != Mapping::Mapped) continue;
        if (phase == Phase::Pcp) {
            std::uint8_t out[pcp::kRequestSize];
            pcp::BuildMapRequest(PcpRequest(m, 0), out);
            SendToGateway(out, sizeof out);
        } else if (phase == Phase::NatPmp) {
            std::uint8_t out[natpmp::kMapRequestSize];
            natpmp::BuildMapRequest(NatRequest(m, 0), out);
            SendToGateway(out, sizeof out);
        }
    }
}

// Internal ports are read from g_my again at each phase start. With keepPorts the held external
// port and nonce survive, so a renewal asks for the same mapping. Otherwise the external port
// becomes 0 and the suggested port equals the internal one.
void ResetMaps(bool keepPorts) {
    unsigned internal[3] = {PortOf(g_my.tcpPort), PortOf(g_my.tcpPortFile), QUORVIN_UDP_PORT};
    for (int i = 0; i < 3; ++i) {
        Mapping& m = g.maps[i];
        unsigned ext = keepPorts ? m.externalPort : 0;
        std::uint8_t nonce[pcp::kNonceSize];
        std::memcpy(nonce, m.nonce, sizeof nonce);
        m = Mapping();
        m.internalPort = internal[i];
        m.udp = i == 2;
        m.externalPort = ext;
        // A renewal keeps its nonce (PCP knows the mapping by it).
        if (keepPorts) std::memcpy(m.nonce, nonce, sizeof nonce);
        else plat::RandomBytes(m.nonce, sizeof m.nonce);
    }
    // The NAT-PMP external address is asked again in every phase.
    g.natAddressDone = false;
    g.natAddress = 0;
}

void Tick();
void StartPhase(Phase p);

void Wait(unsigned ms) {
    plat::StartTimer(TIMER_PORTMAP, ms);
}

// The guard makes the callback run once; PortMapStop clears the flag for the next start.
void EndFirstAttempt() {
    if (g.status.firstAttemptEnded) return;
    g.status.firstAttemptEnded = true;
    if (g.onFirstEnded) g.onFirstEnded();
}

// The attempt ended without a mapping.
void Fail() {
    g.phase = Phase::Idle;
    g.renewing = false;
    g.status.method = MapMethod::None;
    g.status.externalIp[0] = '\0';
    g.status.chatPort = g.status.filePort = g.status.udpPort = 0;
    // The refusal code shown is the last one recorded in this attempt by any way.
    if (g.gateway == 0) g.status.state = MapState::NoGateway;
    else g.status.state = g.refused ? MapState::Refused : MapState::NoAnswer;
    g.status.refusal = g.refusal;
    CloseSocket();
    // A failed attempt is retried after five minutes. Tick sees Idle and a state that is not held,
    // so it begins a fresh attempt.
    Wait(kRetryMs);
    Changed();
    EndFirstAttempt();
}

// Called by the PCP and NAT-PMP ways with half the shortest granted lifetime, and by UPnP with
// half kLeaseSeconds. PCP granting 3600 s gives a renewal timer of 1,800,000 ms.
void Succeed(MapMethod method, std::uint32_t external, unsigned renewSeconds) {
    g.phase = Phase::Idle;
    g.renewing = false;
    g.renewMethod = method;
    g.status.method = method;
    CopyField(g.status.externalIp, plat::FormatIPv4(external).c_str(), 15);
    // A private external address gives PrivateExternal. Tick still treats it as held, so renewals
    // go on.
    g.status.state = IsPrivateAddress(external) ? MapState::PrivateExternal : MapState::Mapped;
    // For UPnP, UpnpDone has already set the ports from the device's result.
    if (method != MapMethod::Upnp) {
        g.status.chatPort = g.maps[0].externalPort;
        g.status.filePort = g.maps[1].externalPort;
        g.status.udpPort = g.maps[2].externalPort;
    }
    if (renewSeconds < kMinRenewSeconds) renewSeconds = kMinRenewSeconds;
    Wait(renewSeconds * 1000u);
    Changed();
    EndFirstAttempt();
}

// If PCP mapped chat and file but refused UDP, both mapped ports are deleted before NAT-PMP
// starts. After UPnP, or from Idle, the attempt fails.
void NextWay() {
    Phase was = g.phase;
    SendDeletes(was);  // a way that mapped only some of the ports keeps none
    if (was == Phase::Pcp) StartPhase(Phase::NatPmp);
    else if (was == Phase::NatPmp) StartPhase(Phase::Upnp);
    else Fail();
}

// Every mapping of the current way has its answer: done, or the next way.
void CheckPhaseDone() {
    for (const Mapping& m : g.maps)
        if (m.got == Mapping::None) return;
    // NAT-PMP is not finished until its address answer has come too.
    if (g.phase == Phase::NatPmp && !g.natAddressDone) return;
    for (const Mapping& m : g.maps)
        if (m.got != Mapping::Mapped) {
            NextWay();
            return;
        }
    // Lifetimes of 3600, 3600 and 1200 give 1200, so Succeed renews after 600 s. PCP takes its
    // external address from the last mapping.
    std::uint32_t lifetime = 0xFFFFFFFFu, external = 0;
    for (const Mapping& m : g.maps) {
        if (m.lifetime < lifetime) lifetime = m.lifetime;
        if (g.phase == Phase::Pcp) external = m.externalAddr;
    }
    if (g.phase == Phase::NatPmp) external = g.natAddress;
    Succeed(g.phase == Phase::Pcp ? MapMethod::Pcp : MapMethod::NatPmp, external, lifetime / 2);
}

void UpnpDone(unsigned generation, const plat::UpnpMapping& r) {
    // The result is dropped when a newer phase or PortMapStop has bumped the generation, or the
    // phase has moved away from UPnP.
    if (generation != g.generation || g.phase != Phase::Upnp) return;
    if (r.answered) g.answered = true;
    std::uint32_t ext = Addr(r.externalIp.c_str());
    // A device that names an impossible external address or port is not
    // believed (what it mapped is deleted again).
    if (!r.mapped || ext == 0 || IsImpossibleExternal(ext) || r.external[0] == 0 || r.external[1] == 0 ||
        r.external[2] == 0) {
        // The device's unbelieved mapping is removed on a new thread so the main loop does not
        // wait for it.
        if (r.mapped) {
            plat::UpnpMapping copy = r;
            plat::StartThread([copy] { plat::UpnpUnmapPorts(copy); });
        }
        if (r.answered) {
            g.refused = true;
            g.refusal = (unsigned)r.error;
        }
        Fail();
        return;
    }
    // Kept for a UPnP renewal, which passes it to the worker, and for deletion in PortMapStop.
    g.upnpHeld = r;
    g.upnpHolds = true;
    g.status.chatPort = r.external[0];
    g.status.filePort = r.external[1];
    g.status.udpPort = r.external[2];
    Succeed(MapMethod::Upnp, ext, kLeaseSeconds / 2);
}

void StartPhase(Phase p) {
    g.phase = p;
    g.sends = 0;
    bool keep = g.renewing;
    ResetMaps(keep);
    if (p == Phase::Upnp) {
        // Bumping the generation makes any earlier worker's result stale.
        unsigned gen = ++g.generation;
        std::string ip = g_my.ip;
        std::string gateway = plat::FormatIPv4(g.gateway);
        std::shared_ptr<plat::UpnpMapping> renew;
        // The shared_ptr gives the worker its own copy of the held mapping. Without a held
        // mapping, null is passed.
        if (g.renewing && g.upnpHolds) renew = std::make_shared<plat::UpnpMapping>(g.upnpHeld);
        unsigned internal[3] = {g.maps[0].internalPort, g.maps[1].internalPort, g.maps[2].internalPort};
        // The worker captures only copies and reads no shared state. Its result comes back through
        // PostToMain, where g is read on the main thread.
        bool started = plat::StartThread([gen, ip, gateway, internal, renew] {
            const bool udp[3] = {false, false, true};
            plat::UpnpMapping r = plat::UpnpMapPorts(ip.c_str(), gateway.c_str(), internal, udp, kLeaseSeconds,
                                                     kUpnpDiscoverMs, renew.get());
            // A result that comes after the client stopped its attempt (or
            // shut down) is deleted again by its own thread.
            plat::PostToMain([gen, r] {
                // A stale result that mapped ports is unmapped again on another thread.
                if (gen == g.generation && g.phase == Phase::Upnp) UpnpDone(gen, r);
                else if (r.mapped) plat::StartThread([r] { plat::UpnpUnmapPorts(r); });
            });
        });
        // No timer is set for the UPnP phase, so a thread that cannot start must end the attempt
        // here.
        if (!started) Fail();
        return;
    }
    // PCP and NAT-PMP send at once, then start the first wait. Ticks carry on the resends.
    SendPhase();
    g.sends = 1;
    Wait(kWaits[0]);
}

void BeginAttempt(bool renew) {
    // Stopping the timer drops any pending tick left from the previous attempt.
    plat::StopTimer(TIMER_PORTMAP);
    g.answered = g.refused = false;
    g.refusal = 0;
    g.renewing = renew;
    ReadSubnets();
    // A socket that cannot be opened is also reported as NoGateway, since gateway is cleared
    // before Fail.
    if (!FindGateway() || !OpenSocket()) {
        g.gateway = 0;
        Fail();
        return;
    }
    // A fresh attempt forgets any UPnP mapping it held; a renewal keeps it for the worker.
    if (!renew) g.upnpHolds = false;
    Phase first = Phase::Pcp;
    // A renewal starts with the way that succeeded and falls through NextWay from there. A NAT-PMP
    // renewal therefore never tries PCP.
    if (renew && g.renewMethod == MapMethod::NatPmp) first = Phase::NatPmp;
    if (renew && g.renewMethod == MapMethod::Upnp) first = Phase::Upnp;
    StartPhase(first);
}

void Tick() {
    plat::StopTimer(TIMER_PORTMAP);
    if (g.phase == Phase::Idle) {
        // A renewal when we hold a mapping, else another try.
        bool holding = g.status.state == MapState::Mapped || g.status.state == MapState::PrivateExternal;
        BeginAttempt(holding);
        return;
    }
    // The UPnP worker's result ends this phase, and no timer is set for it.
    if (g.phase == Phase::Upnp) return;  // its worker reports
    if (g.sends >= 3) {
        NextWay();
        return;
    }
    SendPhase();
    Wait(kWaits[g.sends++]);
}

void OnPcpAnswer(const std::uint8_t* data, size_t len) {
    // The datagram is tried against each open mapping's request. The first one it answers claims
    // it, so one datagram answers at most one mapping.
    for (int i = 0; i < 3; ++i) {
        Mapping& m = g.maps[i];
        if (m.got != Mapping::None) continue;
        pcp::MapAnswer a = pcp::ParseMapAnswer(PcpRequest(m, kLeaseSeconds), data, len);
        switch (a.kind) {
        case pcp::AnswerKind::Invalid:
            continue;
        case pcp::AnswerKind::OldVersion:
            // OldVersion leaves PCP at once, without waiting for the other mappings.
            g.answered = true;
            NextWay();
            return;
        case pcp::AnswerKind::Refused:
            g.answered = g.refused = true;
            g.refusal = a.result;
            m.got = Mapping::Refused;
            break;
        case pcp::AnswerKind::Mapped:
            g.answered = true;
            m.got = Mapping::Mapped;
            m.externalPort = a.externalPort;
            m.externalAddr = a.externalAddr;
            m.lifetime = a.lifetime;
            break;
        }
        CheckPhaseDone();
        return;
    }
}

void OnNatPmpAnswer(const std::uint8_t* data, size_t len) {
    // While the address is still awaited, each datagram is first read as an address answer.
    if (!g.natAddressDone) {
        natpmp::AddressAnswer a = natpmp::ParseAddressAnswer(data, len);
        if (a.kind != natpmp::AnswerKind::Invalid) {
            g.answered = true;
            g.natAddressDone = true;
            // A refused address abandons NAT-PMP even if some ports were mapped. NextWay deletes
            // those.
            if (a.kind == natpmp::AnswerKind::Refused) {
                g.refused = true;
                g.refusal = a.result;
                NextWay();
                return;
            }
            g.natAddress = a.externalAddr;
            CheckPhaseDone();
            return;
        }
    }
    // Each open mapping's request is tried as in OnPcpAnswer; the first match claims the datagram.
    for (Mapping& m : g.maps) {
        if (m.got != Mapping::None) continue;
        natpmp::MapAnswer a = natpmp::ParseMapAnswer(NatRequest(m, kLeaseSeconds), data, len);
        if (a.kind == natpmp::AnswerKind::Invalid) continue;
        g.answered = true;
        if (a.kind == natpmp::AnswerKind::Refused) {
            g.refused = true;
            g.refusal = a.result;
            m.got = Mapping::Refused;
        } else {
            m.got = Mapping::Mapped;
            m.externalPort = a.externalPort;
            m.lifetime = a.lifetime;
        }
        CheckPhaseDone();
        return;
    }
}

// Reads one datagram from the gateway's port 5351; anything else is
// dropped. False when nothing more is waiting.
bool ReadOne(std::uint8_t* buf, int cap, int* len) {
    char ip[48], port[8];
    int nameError = 0;
    int n = plat::RecvFrom(g.sock, buf, cap, ip, sizeof ip, port, sizeof port, &nameError);
    // On a read error, a datagram that was too big counts as dropped, so reading goes on. Any
    // other error, such as would-block, ends reading.
    if (n < 0) return plat::SockError() == plat::ERR_MSGSIZE;  // too big: dropped, go on
    *len = -1;
    // Datagrams from another address or port are consumed but reported with len -1.
    if (nameError != 0 || Addr(ip) != g.gateway || PortOf(port) != pcp::kPort) return true;
    *len = n;
    return true;
}

const char* MethodName(MapMethod m) {
    switch (m) {
    case MapMethod::Pcp: return "PCP";
    case MapMethod::NatPmp: return "NAT-PMP";
    case MapMethod::Upnp: return "UPnP";
    case MapMethod::None: break;
    }
    return "-";
}

}  // namespace

const PortMapStatus& PortMapCurrent() { return g.status; }

// PrivateExternal is not reachable, since the gateway's own outside address is private.
bool ReachableFromInternet() {
    return g.status.state == MapState::Mapped || g.status.state == MapState::NotNeeded;
}

// snprintf truncates anything past 320 bytes.
std::string PortMapStatusText() {
    char text[320];
    const PortMapStatus& s = g.status;
    switch (s.state) {
    case MapState::Off:
        std::snprintf(text, sizeof text, "ポートマッピング: 設定でオフです");
        break;
    case MapState::NotNeeded:
        std::snprintf(text, sizeof text, "ポートマッピング: 不要です (%s はグローバルアドレス)", g_my.ip);
        break;
    case MapState::Trying:
        std::snprintf(text, sizeof text, "ポートマッピング: ゲートウェイに問い合わせ中です");
        break;
    case MapState::Mapped:
        std::snprintf(text, sizeof text, "ポートマッピング: %s %s:%u (ファイル %u, UDP %u)",
                      MethodName(s.method), s.externalIp, s.chatPort, s.filePort, s.udpPort);
        break;
    case MapState::NoGateway:
        std::snprintf(text, sizeof text, "ポートマッピング: デフォルトゲートウェイが見つかりません");
        break;
    case MapState::NoAnswer:
        std::snprintf(text, sizeof text, "ポートマッピング: ゲートウェイ %s から応答がありません",
                      s.gateway);
        break;
    case MapState::Refused:
        std::snprintf(text, sizeof text, "ポートマッピング: ゲートウェイ %s が拒否しました (結果 %u)",
                      s.gateway, s.refusal);
        break;
    case MapState::PrivateExternal:
        std::snprintf(text, sizeof text,
                      "ポートマッピング: ゲートウェイの外部アドレス %s はプライベートアドレスです。"
                      "インターネットからは接続できません",
                      s.externalIp);
        break;
    }
    return text;
}

void SetPortMapStatusHook(void (*changed)()) { g.statusHook = changed; }
bool PortMapFirstAttemptPending() { return g.started && !g.status.firstAttemptEnded; }

// A disabled setting or an own address that parses as public ends the first attempt at once. An
// own address that does not parse goes on to an attempt.
void PortMapStart(bool enabled, void (*onFirstAttemptEnded)()) {
    g.status = PortMapStatus();
    g.started = true;
    g.onFirstEnded = onFirstAttemptEnded;
    g.localPeers.clear();
    g.renewMethod = MapMethod::None;
    ReadSubnets();
    std::uint32_t own = Addr(g_my.ip);
    if (!enabled || (own != 0 && !IsPrivateAddress(own))) {
        g.status.state = enabled ? MapState::NotNeeded : MapState::Off;
        Changed();
        EndFirstAttempt();
        return;
    }
    g.status.state = MapState::Trying;
    Changed();
    BeginAttempt(false);
}

void PortMapSocketEvent(plat::Socket s, int event) {
    if (s != g.sock || event != plat::EV_READ) return;
    std::uint8_t buf[1100];
    // At most 16 datagrams are read per event. The loop also stops when an answer led to Fail,
    // which closes the socket.
    for (int i = 0; i < 16 && g.sock != plat::kNoSocket; ++i) {
        int len = -1;
        if (!ReadOne(buf, sizeof buf, &len)) return;
        if (len < 0) continue;
        if (g.phase == Phase::Pcp) OnPcpAnswer(buf, (size_t)len);
        else if (g.phase == Phase::NatPmp) OnNatPmpAnswer(buf, (size_t)len);
    }
}

void PortMapTick() { Tick(); }

// Idle and a new generation make a running UPnP worker unmap its own result. A held UPnP mapping
// is unmapped here, on the calling thread.
void PortMapStop() {
    plat::StopTimer(TIMER_PORTMAP);
    Phase running = g.phase;
    g.phase = Phase::Idle;
    ++g.generation;
    bool holding = g.status.state == MapState::Mapped || g.status.state == MapState::PrivateExternal;
    if (holding && g.status.method == MapMethod::Upnp && g.upnpHolds) {
        plat::UpnpUnmapPorts(g.upnpHeld);
        g.upnpHolds = false;
    } else if ((holding || running == Phase::Pcp || running == Phase::NatPmp) && g.sock != plat::kNoSocket) {
        // Deletions of what this or the running way mapped, sent twice,
        // with a short wait for the gateway to confirm each.
        // What we hold goes by the way that mapped it (a renewal under way
        // asks the same way); else what the running way mapped so far.
        Phase way = running;
        // Held mappings are all marked Mapped, so all three deletions go out by the way that
        // mapped them.
        if (holding) {
            way = g.status.method == MapMethod::Pcp ? Phase::Pcp : Phase::NatPmp;
            for (Mapping& m : g.maps) m.got = Mapping::Mapped;
        }
        // With events off and the socket non-blocking, the loop below polls the socket itself.
        plat::SelectEvents(g.sock, MSG_PORTMAP, 0);
        plat::SetBlocking(g.sock, false);
        int confirmed = 0, wanted = 0;
        for (const Mapping& m : g.maps) wanted += m.got == Mapping::Mapped;
        std::uint64_t start = plat::NowMs();
        bool resent = false;
        SendDeletes(way);
        // The wait is at most 500 ms, with one resend of the deletions at 250 ms.
        while (confirmed < wanted && plat::NowMs() - start < kDeleteWaitMs) {
            if (!resent && plat::NowMs() - start >= kDeleteWaitMs / 2) {
                SendDeletes(way);
                resent = true;
            }
            std::uint8_t buf[1100];
            int len = -1;
            // When nothing is waiting, the loop sleeps 10 ms before polling again.
            if (!ReadOne(buf, sizeof buf, &len)) {
                plat::SleepMs(10);
                continue;
            }
            if (len < 0) continue;
            for (Mapping& m : g.maps) {
                if (m.got != Mapping::Mapped) continue;
                // Any well-formed answer to a deletion counts as confirmed, a refusal included.
                bool done = way == Phase::Pcp
                    ? pcp::ParseMapAnswer(PcpRequest(m, 0), buf, (size_t)len).kind != pcp::AnswerKind::Invalid
                    : natpmp::ParseMapAnswer(NatRequest(m, 0), buf, (size_t)len).kind !=
                          natpmp::AnswerKind::Invalid;
                if (done) {
                    m.got = Mapping::None;
                    ++confirmed;
                    break;
                }
            }
        }
    }
    CloseSocket();
    g.started = false;
    g.status.state = MapState::Off;
    g.status.firstAttemptEnded = false;
    g.onFirstEnded = nullptr;
}

// Our own address and ports are the default. The external ones are used only in state Mapped, for
// a non-empty peer address that is not local.
ToldAddress AddressToTell(const char* peerIp) {
    ToldAddress t;
    CopyField(t.ip, g_my.ip, 40);
    CopyField(t.tcpPort, g_my.tcpPort, 9);
    CopyField(t.tcpPortFile, g_my.tcpPortFile, 9);
    std::snprintf(t.udpPort, sizeof t.udpPort, "%d", QUORVIN_UDP_PORT);
    if (g.status.state != MapState::Mapped || !peerIp || !*peerIp || IsLocalPeer(peerIp)) return t;
    CopyField(t.ip, g.status.externalIp, 40);
    std::snprintf(t.tcpPort, sizeof t.tcpPort, "%u", g.status.chatPort);
    std::snprintf(t.tcpPortFile, sizeof t.tcpPortFile, "%u", g.status.filePort);
    std::snprintf(t.udpPort, sizeof t.udpPort, "%u", g.status.udpPort);
    return t;
}

void MarkLocalPeer(const char* ip) {
    std::uint32_t a = Addr(ip);
    // Unparsable addresses are skipped. Past 4096 entries, new peers are not recorded.
    if (a != 0 && g.localPeers.size() < 4096) g.localPeers.insert(a);
}

bool IsLocalPeer(const char* ip) {
    std::uint32_t a = 0;
    if (!ip || !plat::ParseIPv4(ip, &a)) return false;
    // The first byte in memory is taken as the first octet, so 127.x.x.x counts as local.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a);
    if (b[0] == 127) return true;
    if (g.localPeers.count(a)) return true;
    // A peer in the subnet of any of our interfaces counts as local.
    for (const auto& s : g.subnets)
        if (SameSubnet(a, s.first, s.second)) return true;
    return false;
}
