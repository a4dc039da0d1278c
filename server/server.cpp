// The rendezvous server's core: its UDP socket, the handlers of the datagrams
// it serves (found by kind in server/dispatch.cpp) and the probe round.
#include "server/server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/ini.h"
#include "common/numtext.h"

const char kServerAnyAddressText[] = "標準のIPを使用";

namespace {

const char kSocketErrorText[] = "エラーが発生しました。\n\nエラー番号\t： %d";

}  // namespace

std::string ServerBindAddress(const char* field) {
    if (!field || strcmp(field, kServerAnyAddressText) == 0) return "0.0.0.0";
    return field;
}

RendezvousServer::RendezvousServer(ServerView* view) : view_(view ? view : &nullView_) {}

RendezvousServer::~RendezvousServer() {
    if (sock_ != plat::kNoSocket) plat::CloseSocket(sock_);
}

void RendezvousServer::ReportSocketError(const char* title, int err) {
    char text[128];
    snprintf(text, sizeof text, kSocketErrorText, err);
    view_->Msg(text, title);
}

bool RendezvousServer::Start(const char* bindIp, unsigned port) {
    if (running_) return true;
    std::uint32_t addr;
    if (!bindIp || !plat::ParseIPv4(bindIp, &addr)) {
        view_->Msg("IPアドレスが不正です。", "確認");
        return false;
    }
    if (port == 0 || port > 65535) {
        view_->Msg("ポート番号が不正です。", "確認");
        return false;
    }
    plat::Socket s = plat::UdpSocket();
    if (s == plat::kNoSocket) {
        ReportSocketError("UDPソケットオープンエラー", plat::SockError());
        return false;
    }
    if (!plat::SelectEvents(s, kServerSocketChannel, plat::EV_READ) &&
        plat::SockError() != plat::ERR_WOULDBLOCK) {
        ReportSocketError("UDP WSAAsyncSelect エラー", plat::SockError());
        plat::CloseSocket(s);
        return false;
    }
    if (!plat::Bind(s, bindIp, port)) {
        ReportSocketError("UDP bind エラー", plat::SockError());
        plat::CloseSocket(s);
        return false;
    }
    if (!plat::SetMulticastTtl(s, 64)) {
        view_->Msg("UDP IP_MULTICAST_TTLの設定が失敗しました。", "エラー");
        plat::CloseSocket(s);
        return false;
    }
    // A larger receive buffer is a help, not a need: the default is kept
    // when the system refuses.
    recvBufferBytes_ = plat::SetRecvBuffer(s, kServerRecvBuffer);
    sock_ = s;
    SetOwnEndpoint(bindIp, port);
    running_ = true;
    return true;
}

bool RendezvousServer::Stop() {
    running_ = false;
    if (!probesLeft_.empty()) plat::StopTimer(kServerPaceTimerId);
    probesLeft_.clear();
    probesSent_ = 0;
    // Answers still going out are given up with the socket.
    if (!listQueue_.empty()) plat::StopTimer(kServerListTimerId);
    listQueue_.clear();
    listBegun_ = false;
    listBytes_.clear();
    listEnds_.clear();
    listSent_ = 0;
    if (sock_ == plat::kNoSocket) return true;
    plat::Socket s = sock_;
    sock_ = plat::kNoSocket;
    if (plat::CloseSocket(s) != 0) {
        char text[160];
        snprintf(text, sizeof text, "ソケットを正しく終了できませんでした。\r\nclosesocket() %ld\r\n",
                 (long)plat::SockError());
        view_->Msg(text, "エラー発生");
        return false;
    }
    return true;
}

void RendezvousServer::SetOwnEndpoint(const char* ip, unsigned port) {
    ownIp_ = ip ? ip : "";
    ownPort_ = port;
}

bool RendezvousServer::IsOwnEndpoint(const char* ip, const char* port) const {
    if (ownPort_ == 0 || numtext::Port(port) != ownPort_) return false;
    if (ownIp_ == ip) return true;
    return ownIp_ == "0.0.0.0" && plat::IsOwnAddress(ip);
}

void RendezvousServer::Send(const std::string& d, const char* ip, unsigned port) {
    if (send_) {
        send_(d.data(), (int)d.size(), ip, port);
        return;
    }
    if (sock_ != plat::kNoSocket) plat::SendTo(sock_, d.data(), (int)d.size(), ip, port);
}

void RendezvousServer::Send(const std::string& d, const char* ip, const char* port) {
    Send(d, ip, numtext::Port(port));
}

void RendezvousServer::OnSocketEvent(int channel, plat::Socket s, int event, int error) {
    if (channel != kServerSocketChannel || s != sock_ || sock_ == plat::kNoSocket) return;
    if (!(event & plat::EV_READ)) return;
    // Read what is waiting, a bounded number at a time so that the loop
    // stays responsive under a flood; several per system call where the
    // platform can.
    if (recvBufs_.empty()) recvBufs_.resize((size_t)kReadBatch * (kDatagramMax + 2));
    plat::RecvSlot slots[kReadBatch];
    for (int i = 0; i < kReadBatch; ++i) {
        slots[i].buf = &recvBufs_[(size_t)i * (kDatagramMax + 2)];
        slots[i].cap = kDatagramMax + 1;
    }
    int stopError = 0;
    const int n = plat::RecvFromMany(sock_, slots, kReadBatch, &stopError);
    for (int i = 0; i < n && sock_ != plat::kNoSocket; ++i) {
        plat::RecvSlot& d = slots[i];
        if (d.truncated || d.len > kDatagramMax) continue;  // too long: dropped without a word
        if (d.nameError != 0) {
            view_->Msg("パケット送信者の情報を取得できませんでした。\nパケットを破棄します。 002",
                       "エラー");
            continue;
        }
        d.buf[d.len] = '\0';
        HandleDatagram(d.buf, d.len, d.ip, d.port);
    }
    if (stopError == 0 || stopError == plat::ERR_WOULDBLOCK || stopError == plat::ERR_MSGSIZE ||
        stopError == plat::ERR_CONNRESET || stopError == plat::ERR_CONNREFUSED)
        return;
    ReportSocketError("[Server]UDP recvfrom()が失敗しました。", stopError);
}

void RendezvousServer::HandleDatagram(const char* data, int len, const char* ip,
                                      const char* port) {
    if (len <= 0 || len > kDatagramMax || !ip || !port) return;
    // Nothing legitimate comes from the server's own socket.
    if (IsOwnEndpoint(ip, port)) return;
    char kind[3];
    if (!DatagramKind(data, (size_t)len, kind)) return;
    Handler handler = HandlerFor(kind);
    if (!handler) return;  // any other kind is ignored
    (this->*handler)(Received{data, (size_t)len, ip, port});
}

void RendezvousServer::OnRegister(const Received& d) {
    DgRegister r;
    if (!ParseRegister(d.data, d.len, &r)) return;
    if (registry_.Find(d.ip, d.port)) return;  // the first registration stays
    if (registry_.CountFrom(d.ip) >= limits_.maxClientsPerAddress) {
        ++registrationsRefused_;
        return;
    }
    // The local time text changes once a second: made again only then (the
    // conversion may look at the time zone file every time).
    const std::int64_t now = (std::int64_t)time(nullptr);
    if (now != whenSecond_) {
        FormatRegistrationTime(when_, sizeof when_);
        whenSecond_ = now;
    }
    ServerEntry* e = registry_.Add(d.ip, d.port, r.tcpPort, r.trip, r.name, when_);
    if (e) view_->Registered(*e);
}

void RendezvousServer::OnAlive(const Received& d) {
    if (ServerEntry* e = registry_.Find(d.ip, d.port)) e->alive = true;
}

namespace {
// Source addresses whose list-request bucket is remembered; beyond this the
// full buckets are forgotten, and if that is not enough new addresses wait.
const size_t kTrackedListSources = 65536;
}  // namespace

void RendezvousServer::SetLimits(const ServerLimits& limits) {
    limits_ = limits;
    if (limits_.listIntervalMs == 0) limits_.listIntervalMs = 1;
    if (limits_.listBurst == 0) limits_.listBurst = 1;
    listBuckets_.clear();
}

bool RendezvousServer::TakeListToken(const char* ip) {
    // The bucket counts milliseconds of credit: one answer costs an interval,
    // and it holds at most `listBurst` intervals.
    const std::uint64_t now = now_ ? now_() : plat::NowMs();
    const std::uint64_t cost = limits_.listIntervalMs;
    const std::uint64_t full = cost * limits_.listBurst;
    auto credit = [&](const Bucket& b) {
        const std::uint64_t c = b.creditMs + (now >= b.atMs ? now - b.atMs : 0);
        return c > full ? full : c;
    };
    auto it = listBuckets_.find(ip);
    if (it == listBuckets_.end()) {
        if (listBuckets_.size() >= kTrackedListSources) {
            // Forget the addresses whose bucket has refilled: they would
            // start full again anyway.
            for (auto b = listBuckets_.begin(); b != listBuckets_.end();) {
                if (credit(b->second) >= full) b = listBuckets_.erase(b);
                else ++b;
            }
            if (listBuckets_.size() >= kTrackedListSources) return false;
        }
        listBuckets_.emplace(ip, Bucket{now, full - cost});
        return true;
    }
    Bucket& b = it->second;
    b.creditMs = credit(b);
    b.atMs = now;
    if (b.creditMs < cost) return false;
    b.creditMs -= cost;
    return true;
}

void RendezvousServer::OnList(const Received& d) {
    if (!registry_.Head()) return;  // nothing to send, nothing to count
    if (!TakeListToken(d.ip)) {
        ++listsDropped_;
        return;
    }
    if (listQueue_.size() >= kServerListQueueMax) {
        ++listsDropped_;
        return;
    }
    listQueue_.push_back(ListRequest{d.ip, numtext::Port(d.port)});
    if (listQueue_.size() > 1) return;  // the timer is already answering
    // A small registry is answered at once; a big one goes on from the timer.
    SendListSlice();
    if (!listQueue_.empty()) plat::StartTimer(kServerListTimerId, kServerListMs);
}

void RendezvousServer::BeginListAnswer() {
    // Kind, address and port, each with its newline, made in place with the
    // bytes BuildAddress would give.
    listBytes_.clear();
    listEnds_.clear();
    listSent_ = 0;
    listBegun_ = true;
    const size_t kindLen = sizeof(DG_ADDRESS) - 1;
    for (ServerEntry* e = registry_.Head(); e; e = e->next) {
        listBytes_.append(DG_ADDRESS, kindLen);
        listBytes_ += '\n';
        listBytes_.append(e->ip, strnlen(e->ip, sizeof e->ip));
        listBytes_ += '\n';
        listBytes_.append(e->port, strnlen(e->port, sizeof e->port));
        listBytes_ += '\n';
        listEnds_.push_back((std::uint32_t)listBytes_.size());
    }
}

void RendezvousServer::SendListSlice() {
    size_t budget = kServerListSlice;
    // The datagrams go out in batches, one system call each where the
    // platform can.
    constexpr int kBatch = 64;
    plat::SendChunk chunks[kBatch];
    while (budget > 0 && !listQueue_.empty()) {
        if (!listBegun_) BeginListAnswer();
        const ListRequest& to = listQueue_.front();
        while (budget > 0 && listSent_ < listEnds_.size()) {
            int n = 0;
            for (; n < kBatch && budget > 0 && listSent_ < listEnds_.size(); ++n, --budget, ++listSent_) {
                const std::uint32_t begin = listSent_ ? listEnds_[listSent_ - 1] : 0;
                chunks[n].data = listBytes_.data() + begin;
                chunks[n].len = (int)(listEnds_[listSent_] - begin);
            }
            if (send_) {
                for (int i = 0; i < n; ++i) send_(chunks[i].data, chunks[i].len, to.ip.c_str(), to.port);
            } else if (sock_ != plat::kNoSocket) {
                plat::SendToMany(sock_, chunks, n, to.ip.c_str(), to.port);
            }
        }
        if (listSent_ < listEnds_.size()) break;  // the budget is spent
        listQueue_.pop_front();
        listBegun_ = false;
    }
    if (listQueue_.empty()) {
        // The memory of a big answer is not kept for the next.
        std::string().swap(listBytes_);
        std::vector<std::uint32_t>().swap(listEnds_);
        listSent_ = 0;
        plat::StopTimer(kServerListTimerId);
    }
}

void RendezvousServer::OnAnnounce(const Received& d) {
    DgAnnounce a;
    if (!ParseAnnounce(d.data, d.len, &a)) return;
    // The address a client writes about itself is only compared with the
    // registered addresses; the relayed announcement names the address the
    // datagram really came from, so that nobody can send the registered
    // clients to connect to a third party.
    char from[kFieldAddr + 1];
    CopyField(from, sizeof from, d.ip, strlen(d.ip));
    std::string out = BuildPresence(a.trip, from, a.tcpPort, a.name);
    size_t recipients = 0;
    for (ServerEntry* e = registry_.Head(); e; e = e->next) {
        // Not back to the announcer: neither the address it claims nor the
        // one it really sent from.
        if (strcmp(e->ip, a.addr) == 0 || strcmp(e->ip, d.ip) == 0) continue;
        if (IsOwnEndpoint(e->ip, e->port)) continue;
        unsigned to = numtext::Port(e->port);
        for (int i = 0; i < 3; ++i) Send(out, e->ip, to);
        ++recipients;
    }
    view_->Relayed(a, d.ip, d.port, recipients);
}

void RendezvousServer::OnTimer(int id) {
    if (!running_) return;
    if (id == kServerTimerId) Tick();
    else if (id == kServerPaceTimerId) SendProbeSlice();
    else if (id == kServerListTimerId) SendListSlice();
}

void RendezvousServer::Tick() {
    // Entries that did not answer the last round go; the others are probed
    // again, a slice at a time (a round still being sent is finished first).
    while (!probesLeft_.empty()) SendProbeSlice();
    size_t probed = 0;
    size_t removed = registry_.Sweep(
        [&](ServerEntry& e) {
            ++probed;
            if (!IsOwnEndpoint(e.ip, e.port)) probesLeft_.emplace_back(e.ip, e.port);
        },
        [&](const ServerEntry& e) { view_->Removed(e); });
    view_->Swept(probed, removed);
    probesSent_ = 0;
    SendProbeSlice();
    if (!probesLeft_.empty()) plat::StartTimer(kServerPaceTimerId, kServerPaceMs);
}

void RendezvousServer::SendProbeSlice() {
    const std::string probe = BuildProbe();
    size_t end = probesSent_ + kServerProbeSlice;
    for (; probesSent_ < probesLeft_.size() && probesSent_ < end; ++probesSent_)
        Send(probe, probesLeft_[probesSent_].first.c_str(), probesLeft_[probesSent_].second.c_str());
    if (probesSent_ >= probesLeft_.size()) {
        probesLeft_.clear();
        probesSent_ = 0;
        plat::StopTimer(kServerPaceTimerId);
    }
}

bool ReadServerLimits(const char* iniPath, ServerLimits* out, const char** badKey) {
    struct {
        const char* key;
        long lo, hi;
        unsigned* field;
    } keys[] = {
        {"ListIntervalMs", 1, 3600000, &out->listIntervalMs},
        {"ListBurst", 1, 1000, &out->listBurst},
        {"MaxClientsPerAddress", 1, 1000000, &out->maxClientsPerAddress},
    };
    IniText ini;
    IniLoad(iniPath, &ini);
    bool ok = true;
    for (auto& k : keys) {
        char text[16];
        IniGetString(ini, "Option", k.key, std::to_string(*k.field).c_str(), text, sizeof text);
        long v = 0;
        if (numtext::ParseRange(text, k.lo, k.hi, &v)) {
            *k.field = (unsigned)v;
        } else if (ok) {
            ok = false;
            if (badKey) *badKey = k.key;
        }
    }
    return ok;
}

bool WriteServerLimits(const char* iniPath, const ServerLimits& limits) {
    return IniWriteString("Option", "ListIntervalMs", std::to_string(limits.listIntervalMs).c_str(), iniPath) &&
           IniWriteString("Option", "ListBurst", std::to_string(limits.listBurst).c_str(), iniPath) &&
           IniWriteString("Option", "MaxClientsPerAddress",
                          std::to_string(limits.maxClientsPerAddress).c_str(), iniPath);
}
