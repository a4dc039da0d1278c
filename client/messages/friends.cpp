// The friend list, the key swap, the identity check of a friend on line and
// the friend-chat invitation.
#include "messages/friends.h"
#include "messages/purposes.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "base/boundedcopy.h"
#include "base/chatslots.h"
#include "base/frontend.h"
#include "base/history.h"
#include "base/memtrip.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "base/uniqueid.h"
#include "common/numtext.h"
#include "common/sjis.h"
#include "identity/account.h"
#include "messages/requests.h"
#include "platform/platform.h"
#include "rooms/discovery.h"
#include "rooms/lists.h"
#include "transport/chatconns.h"
#include "transport/connections.h"
#include "transport/packet.h"
#include "transport/sockets.h"

namespace {

// Where a connection stands in the friend protocol.
enum FriendState {
    SENT_33 = 1,     // the accepter sent its record and waits for "34"
    SENT_TRIP = 2,   // the connector sent "36" and waits for "39"
    SIGNED = 3,      // the friend signed the challenge ("39") and waits for "40"
    CHECKED = 4,     // the connector's "40" came and this side has proven the
                     // trip's key itself: the friend is on line
    PROVEN = 5,      // this side checked the signature as the connector: the
                     // friend is on line
    WAIT_PROOF = 6,  // the connector's "40" came, but this side has not proven
                     // the trip's key: its own check runs toward the address
};
std::map<plat::Socket, int> g_state;

// The checks this side runs as the connector because a connector's "40" came
// before this side had proven the trip's key (check socket -> waiting
// connections). A "40" is the connector's word only: anybody can claim a
// friend's trip in the name exchange and send it without checking anything.
std::map<plat::Socket, std::vector<plat::Socket>> g_ownChecks;

// An invitation "37" that came on a connection waiting for this side's own
// check (the friend shows us on line already): taken once the check passes,
// forgotten when it fails. The last one per connection.
std::map<plat::Socket, std::string> g_heldInvitations;

bool IsOnline(int state) { return state == CHECKED || state == PROVEN; }

const char kPubBegin[] = "-----BEGIN RSA PUBLIC KEY-----\n";
const char kPubEnd[] = "-----END RSA PUBLIC KEY-----\n";
const char kNotTheFriend[] =
    "RecvFriendPlaEnc(): a signature that the friend's key does not prove dropped; the friend stays off line.";

// Ends the connection from this side; its entry and friend state go.
bool Drop(plat::Socket sock) {
    CloseChatConnection(sock);
    g_state.erase(sock);
    return true;
}

// The own check `check` has ended: the connections that waited for it are
// marked on line when it proved `provenTrip` at their address (nullptr: it
// proved nothing), else ended, since nobody proved what they claimed.
void ResolveOwnCheck(plat::Socket check, const char* provenTrip, const char* provenIp) {
    auto it = g_ownChecks.find(check);
    if (it == g_ownChecks.end()) return;
    std::vector<plat::Socket> waiting = it->second;
    g_ownChecks.erase(it);
    bool changed = false;
    for (plat::Socket w : waiting) {
        auto st = g_state.find(w);
        CULNode* c = FindCUL(w);
        if (st == g_state.end() || st->second != WAIT_PROOF || !c) continue;
        if (provenTrip && std::strncmp(c->trip, provenTrip, 10) == 0 && std::strcmp(c->ip, provenIp) == 0) {
            st->second = CHECKED;
            changed = true;
        } else {
            TellStdout("RecvFriendCheckOk(): a connector whose trip this side could not prove dropped.");
            Drop(w);
        }
    }
    if (changed && g_frontend) g_frontend->FriendsChanged();
    for (plat::Socket w : waiting) {
        auto held = g_heldInvitations.find(w);
        if (held == g_heldInvitations.end()) continue;
        std::string body = held->second;
        g_heldInvitations.erase(held);
        if (IsCheckedFriendConnection(w)) RecvFriendChatCharm(body.data(), (int)body.size(), w);
    }
}

// A connection of this side, on line, whose trip's key this side has proven
// itself, with `trip` at `ip`.
bool ProvenAt(const char* trip, const char* ip) {
    for (const auto& e : g_state) {
        if (e.second != PROVEN) continue;
        CULNode* c = FindCUL(e.first);
        if (c && c->nType == CUL_FRIEND && std::strncmp(c->trip, trip, 10) == 0 && std::strcmp(c->ip, ip) == 0)
            return true;
    }
    return false;
}

// The connector on `waiter` said "40" before this side had proven its trip:
// this side checks the friend itself, as the connector toward the address the
// connection came from and the chat port its name exchange gave ("36", "39",
// "40" as always). One check per trip and address runs at a time. False when
// no check could be started.
bool StartOwnCheck(plat::Socket waiter) {
    CULNode* c = FindCUL(waiter);
    if (!c) return false;
    for (auto& e : g_ownChecks) {
        CULNode* k = FindCUL(e.first);
        if (k && std::strncmp(k->trip, c->trip, 10) == 0 && std::strcmp(k->ip, c->ip) == 0) {
            e.second.push_back(waiter);
            return true;
        }
    }
    char ip[41], port[12], trip[11];
    CopyBounded(ip, sizeof ip, c->ip, 40);
    CopyBounded(port, sizeof port, c->port, 9);
    CopyBounded(trip, sizeof trip, c->trip, 10);
    if (!numtext::Port(port)) return false;
    plat::Socket s = MyConnect(ip, port);
    if (s == 0) return false;
    AddCUL(port, ip, s, CUL_FRIEND);
    SetFriendTrip(s, trip);
    g_ownChecks[s].push_back(waiter);
    return true;
}

int StateOf(plat::Socket sock) {
    auto it = g_state.find(sock);
    return it == g_state.end() ? 0 : it->second;
}

// The lines of a text file, each with its "\n" ("\r\n" read as "\n"); the
// last line may lack its "\n".
void SplitLines(const std::string& all, std::vector<std::string>* out) {
    std::string cur;
    for (size_t i = 0; i < all.size(); ++i) {
        char c = all[i];
        if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') continue;
        cur += c;
        if (c == '\n') {
            out->push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) out->push_back(cur);
}

// Opens the friend list for reading and appending (created when missing) and
// reads all its lines, "\r\n" taken as "\n"; `raw` (when given) gets the
// same lines as the file holds them, byte for byte. The file is read as bytes
// on every system, so that both read the same lines. False when it cannot be
// opened.
bool ReadFriendLines(std::vector<std::string>* lines, std::vector<std::string>* raw = nullptr) {
    std::string path = FriendListPath();
    FILE* f = path.empty() ? nullptr : plat::OpenFile(path.c_str(), "a+b");
    if (!f) return false;
    std::rewind(f);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
    SplitLines(all, lines);
    if (raw) {
        for (size_t at = 0; at < all.size();) {
            size_t nl = all.find('\n', at);
            size_t end = nl == std::string::npos ? all.size() : nl + 1;
            raw->push_back(all.substr(at, end - at));
            at = end;
        }
    }
    return true;
}

void ToRecords(const std::vector<std::string>& lines, std::vector<FriendRecord>* out) {
    for (size_t i = 0; i + 7 <= lines.size(); i += 7) {
        FriendRecord r;
        r.name = lines[i].substr(0, lines[i].find('\n'));
        r.trip = lines[i + 1].substr(0, lines[i + 1].find('\n'));
        for (size_t k = 2; k < 7; ++k) r.key += lines[i + k];
        out->push_back(r);
    }
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// The own public key block (account file lines 2 to 6) into `key` (512 bytes).
bool OwnPublicKey(char* key) {
    std::memset(key, 0, 512);
    return GetPubKeyFromQor(key, 512);
}

bool SendEnc(plat::Socket sock, const char* type, const void* body, int len) {
    return SendEncryptedPacket(sock, type, body, len) >= 0;
}

// The own record "%s\n%s\n%s" (name, trip, key block) as "33" and "34" carry it.
bool OwnRecord(std::string* out) {
    char key[512];
    if (!OwnPublicKey(key)) return false;
    char trip[32] = "";
    DecryptTrip(trip);
    *out = std::string(g_my.name) + "\n" + trip + "\n" + key;
    OPENSSL_cleanse(trip, sizeof trip);
    return true;
}

// The three parts of a "33"/"34" body: name, trip, key text. 0 when all are
// there, else the number of the first missing field.
int SplitRecord(const char* body, int bodyLen, std::string* name, std::string* trip,
                std::string* key) {
    const char* end = body + bodyLen;
    const char* nl1 = static_cast<const char*>(std::memchr(body, '\n', (size_t)bodyLen));
    if (!nl1) return 1;
    const char* nl2 = static_cast<const char*>(std::memchr(nl1 + 1, '\n', (size_t)(end - nl1 - 1)));
    if (!nl2) return 2;
    name->assign(body, (size_t)(nl1 - body));
    trip->assign(nl1 + 1, (size_t)(nl2 - nl1 - 1));
    key->assign(nl2 + 1, (size_t)(end - nl2 - 1));
    return 0;
}

// Checks a received record; `handler` names the packet in the reports.
// True when it may be stored: the fields are well formed and the trip is the
// one the connection's name exchange gave.
bool RecordOk(const char* body, int bodyLen, plat::Socket sock, const char* handler,
              std::string* name, std::string* trip, std::string* key) {
    int missing = SplitRecord(body, bodyLen, name, trip, key);
    if (missing) {
        char tag[64];
        std::snprintf(tag, sizeof tag, "%s %d", handler, missing);
        REPORT_LONG(tag);
        return false;
    }
    char peerTrip[11] = "";
    CULNameTrip(sock, nullptr, 0, peerTrip, sizeof peerTrip);
    char what[160];
    if (!FriendNameOk(name->data(), name->size())) {
        std::snprintf(what, sizeof what, "%s: a friend record with an unusable name dropped.", handler);
    } else if (!TripTextOk(trip->data(), trip->size())) {
        std::snprintf(what, sizeof what, "%s: a friend record with an unusable trip dropped.", handler);
    } else if (*trip != peerTrip) {
        std::snprintf(what, sizeof what, "%s: a friend record for another trip than the peer's dropped.",
                      handler);
    } else if (!FriendKeyOk(key->data(), key->size())) {
        std::snprintf(what, sizeof what, "%s: a friend record with an unusable key dropped.", handler);
    } else {
        return true;
    }
    TellStdout(what);
    return false;
}

}  // namespace

bool FriendCheckOfPresence(const char* trip) {
    return trip && TripTextOk(trip, std::strlen(trip)) && FriendTripFind(trip);
}

bool StepFriendRequest(plat::Socket sock) {
    if (StartAddFriend(sock)) return false;
    return Drop(sock);
}

bool StepFriendOnline(plat::Socket sock) {
    if (SendFriendInTCP(sock)) return false;
    return Drop(sock);
}

// ---------------------------------------------------------------------------
// The friend list
// ---------------------------------------------------------------------------

std::string FriendListPath() {
    if (!g_my.cAccountDir[0]) return std::string();
    return std::string(g_my.cAccountDir) + "\\friend.qrf";
}

bool ReadFriendList(std::vector<FriendRecord>* out) {
    std::vector<std::string> lines;
    if (!ReadFriendLines(&lines)) {
        char text[600];
        std::snprintf(text, sizeof text, "エラー発生：UpdateTree()\r\nエラーコード %ld\r\ng_my.cQorFilePath:%s",
                      plat::LastError(), FriendListPath().c_str());
        Msg(text, "エラー", QMB_ICONWARNING);
        return false;
    }
    ToRecords(lines, out);
    return true;
}

bool FriendTripFind(const char* trip) {
    std::vector<std::string> lines;
    if (!ReadFriendLines(&lines)) {
        ReportCode("エラー発生：FriendTripFind()\r\nエラーコード %ld\r\n", "エラー");
        return false;
    }
    const std::string want = std::string(trip) + "\n";
    for (size_t i = 1; i < lines.size(); i += 7)
        if (lines[i].compare(0, 255, want) == 0 && i + 5 < lines.size()) return true;
    return false;
}

int AddFriendRecord(const char* name, const char* trip, const char* key) {
    std::vector<std::string> lines;
    if (!ReadFriendLines(&lines)) return -1;
    std::vector<FriendRecord> records;
    ToRecords(lines, &records);
    for (const FriendRecord& r : records)
        if (r.trip == trip) return 0;
    std::string path = FriendListPath();
    FILE* f = plat::OpenFile(path.c_str(), "a");
    if (!f) return -1;
    bool ok = std::fprintf(f, "%s\n%s\n%s", name, trip, key) >= 0;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 1 : -1;
}

bool DeleteFriend(const char* trip) {
    std::vector<std::string> lines, raw;
    if (!ReadFriendLines(&lines, &raw)) {
        ReportCode("エラー発生：DeleteFriend()1\r\nエラーコード %ld\r\n", "エラー");
        return false;
    }
    const std::string path = FriendListPath();
    const std::string temp = std::string(g_my.cAccountDir) + "\\temp.qrf";
    FILE* t = plat::OpenFile(temp.c_str(), "wb");
    if (!t) {
        ReportCode("エラー発生：DeleteFriend()2\r\nエラーコード %ld\r\n", "エラー");
        return false;
    }
    // Every line but the 7 of the matching record is kept byte for byte as
    // the file held it (its line end too), a damaged tail included.
    const std::string want = std::string(trip) + "\n";
    bool ok = true;
    for (size_t i = 0; i < raw.size(); i += 7) {
        bool whole = i + 7 <= lines.size();
        if (whole && lines[i + 1].compare(0, 255, want) == 0) continue;
        for (size_t k = i; k < i + 7 && k < raw.size(); ++k)
            ok = std::fwrite(raw[k].data(), 1, raw[k].size(), t) == raw[k].size() && ok;
    }
    ok = std::fclose(t) == 0 && ok;
    if (!ok) {
        plat::RemoveFile(temp.c_str());
        ReportCode("エラー発生：DeleteFriend()3\r\nエラーコード %ld\r\n", "エラー");
        return false;
    }
    if (!plat::MoveFileOver(temp.c_str(), path.c_str())) {
        ReportCode("エラー発生：DeleteFriend()4\r\nエラーコード %ld\r\n", "エラー");
        plat::RemoveFile(temp.c_str());
        return false;
    }
    if (g_frontend) g_frontend->FriendsChanged();
    return true;
}

bool FriendNameOk(const char* name, size_t len) {
    if (len == 0 || len > 31 || sjis::CutLength(name, len, 31) != len) return false;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool FriendKeyOk(const char* key, size_t len) {
    if (len == 0 || len > 511 || std::memchr(key, '\0', len)) return false;
    std::vector<std::string> lines;
    std::string text(key, len);
    if (text.find('\r') != std::string::npos) return false;
    SplitLines(text, &lines);
    if (lines.size() != 5 || text.back() != '\n') return false;
    if (lines[0] != kPubBegin || lines[4] != kPubEnd) return false;
    for (size_t i = 1; i < 4; ++i) {
        if (lines[i].size() < 2) return false;
        for (size_t k = 0; k + 1 < lines[i].size(); ++k)
            if (!IsBase64Char(lines[i][k])) return false;
    }
    RSA* rsa = PubKeyFromText(text.c_str());
    if (!rsa) return false;
    bool usable = RSA_size(rsa) >= 64 && RSA_size(rsa) <= 512;
    RSA_free(rsa);
    return usable;
}

bool FriendTreeRows(std::vector<FriendTreeRow>* out) {
    std::vector<FriendRecord> records;
    if (!ReadFriendList(&records)) return false;
    for (const FriendRecord& r : records) {
        FriendTreeRow row;
        char name[32] = "";
        row.trip = r.trip.substr(0, 10);
        row.online = CheckedFriendSocket(row.trip.c_str(), name) != 0;
        row.name = row.online ? std::string(name) : sjis::Cut(r.name, 31);
        out->push_back(row);
    }
    return true;
}

plat::Socket CheckedFriendSocket(const char* trip, char* nameOut) {
    if (!trip) return 0;
    for (const auto& e : g_state) {
        if (!IsOnline(e.second)) continue;
        CULNode* c = FindCUL(e.first);
        if (!c || c->nType != CUL_FRIEND || std::strncmp(c->trip, trip, 10) != 0) continue;
        if (nameOut) CopyBounded(nameOut, 32, c->name, 31);
        return e.first;
    }
    return 0;
}

bool IsCheckedFriendConnection(plat::Socket sock) {
    CULNode* c = FindCUL(sock);
    return c && c->nType == CUL_FRIEND && IsOnline(StateOf(sock));
}

// ---------------------------------------------------------------------------
// The steps after the name exchange
// ---------------------------------------------------------------------------

bool StartAddFriend(plat::Socket sock) {
    std::string record;
    if (!OwnRecord(&record)) {
        ReportCode("エラー発生：StartAddFriend()\r\nエラーコード %ld\r\n", "エラー");
        return false;
    }
    if (!SendEnc(sock, "33", record.data(), (int)record.size())) {
        char text[200];
        std::snprintf(text, sizeof text, "エラーが発生しました。StartAddFriend(SOCKET so)()\n\nエラー番号\t： %d",
                      plat::SockError());
        Msg(text, "エラー", QMB_ICONWARNING);
        return false;
    }
    g_state[sock] = SENT_33;
    return true;
}

bool SendFriendInTCP(plat::Socket sock) {
    char trip[32] = "";
    DecryptTrip(trip);
    bool sent = SendEnc(sock, "36", trip, (int)std::strlen(trip));
    OPENSSL_cleanse(trip, sizeof trip);
    if (!sent) {
        char text[200];
        std::snprintf(text, sizeof text, "エラーが発生しました。SendFriendInTCP(SOCKET so)()\n\nエラー番号\t： %d",
                      plat::SockError());
        Msg(text, "エラー", QMB_ICONWARNING);
        return false;
    }
    g_state[sock] = SENT_TRIP;
    return true;
}

void FriendConnectionEnded(plat::Socket sock) {
    g_heldInvitations.erase(sock);
    // An own check that ends before its proof proved nothing.
    ResolveOwnCheck(sock, nullptr, nullptr);
    for (auto& e : g_ownChecks) {
        std::vector<plat::Socket>& w = e.second;
        w.erase(std::remove(w.begin(), w.end(), sock), w.end());
    }
    auto it = g_state.find(sock);
    if (it == g_state.end()) return;
    bool wasOnline = IsOnline(it->second);
    g_state.erase(it);
    if (wasOnline && g_frontend) g_frontend->FriendsChanged();
}

// ---------------------------------------------------------------------------
// The key swap
// ---------------------------------------------------------------------------

bool RecvFriendData(const char* body, int bodyLen, plat::Socket sock) {
    // The requester answers only on a connection the accepter opened to it.
    if (CULType(sock) != CUL_ACCEPTED) {
        TellStdout("RecvFriendData(): a friend record on a connection that is not for it dropped.");
        return Drop(sock);
    }
    std::string name, trip, key;
    if (!RecordOk(body, bodyLen, sock, "RecvFriendData()", &name, &trip, &key)) return Drop(sock);
    // Only the answer to a request this account sent (or a repeat of a swap
    // already made) is taken: nobody makes itself a friend unasked.
    if (!FriendRequestSent(trip.c_str()) && !FriendTripFind(trip.c_str())) {
        TellStdout("RecvFriendData(): a friend record nobody asked for dropped.");
        return Drop(sock);
    }
    if (AddFriendRecord(name.c_str(), trip.c_str(), key.c_str()) < 0) {
        ReportCode("エラー発生：RecvFriendData()1\r\nエラーコード %ld\r\n", "エラー");
        return Drop(sock);
    }
    std::string own;
    if (!OwnRecord(&own)) {
        ReportCode("エラー発生：RecvFriendData()2\r\nエラーコード %ld\r\n", "エラー");
        return Drop(sock);
    }
    if (!SendEnc(sock, "34", own.data(), (int)own.size())) {
        char text[200];
        std::snprintf(text, sizeof text, "エラーが発生しました。RecvFriendData(SOCKET so)()\n\nエラー番号\t： %d",
                      plat::SockError());
        Msg(text, "エラー", QMB_ICONWARNING);
        return Drop(sock);
    }
    ForgetFriendRequest(trip.c_str());
    if (g_frontend) g_frontend->FriendsChanged();
    return false;
}

bool RecvFriendDataEnd(const char* body, int bodyLen, plat::Socket sock) {
    if (CULType(sock) != CUL_FRIEND_REQUEST || StateOf(sock) != SENT_33) {
        TellStdout("RecvFriendDataEnd(): a friend record on a connection that is not for it dropped.");
        return Drop(sock);
    }
    std::string name, trip, key;
    if (!RecordOk(body, bodyLen, sock, "RecvFriendDataEnd()", &name, &trip, &key)) return Drop(sock);
    int added = AddFriendRecord(name.c_str(), trip.c_str(), key.c_str());
    if (added < 0) ReportCode("エラー発生：RecvFriendDataEnd()\r\nエラーコード %ld\r\n", "エラー");
    Drop(sock);
    if (added >= 0) HistoryAppend(HISTORY_FRIEND, 0, "", name.c_str(), trip.c_str(), "さんとフレンドになりました。");
    if (added >= 0 && g_frontend) {
        g_frontend->FriendsChanged();
        g_frontend->FriendOnline(name.c_str(), trip.c_str());
    }
    // The new friend hears of us and connects.
    AnnouncePresence();
    return true;
}

// ---------------------------------------------------------------------------
// The identity check
// ---------------------------------------------------------------------------

bool RecvFriendRes(const char* body, int bodyLen, plat::Socket sock) {
    if (CULType(sock) != CUL_ACCEPTED) {
        TellStdout("RecvFriendRes(): a check request on a connection that is not for it dropped.");
        return Drop(sock);
    }
    size_t len = (size_t)bodyLen;
    if (const void* nl = std::memchr(body, '\n', len)) len = (size_t)(static_cast<const char*>(nl) - body);
    char peerTrip[11] = "";
    CULNameTrip(sock, nullptr, 0, peerTrip, sizeof peerTrip);
    std::string trip(body, len);
    // A connector that is not our friend (or names another trip than its
    // name exchange did) is turned away without a word.
    if (!TripTextOk(trip.data(), trip.size()) || trip != peerTrip || !FriendTripFind(trip.c_str()))
        return Drop(sock);

    RSA* rsa = AccountPrivateKey();
    if (!rsa) {
        ReportCode("エラー発生：RecvFriendRes()4\r\nエラーコード:%ld", "エラー", QMB_OK);
        return Drop(sock);
    }
    // The challenge: 16 bytes of the cryptographic random source as 32 hex digits.
    unsigned char raw[16];
    char challenge[33];
    if (!plat::RandomBytes(raw, sizeof raw)) {
        ReportCode("エラー発生：RecvFriendRes()5\r\nエラーコード:%ld", "エラー");
        return Drop(sock);
    }
    for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(challenge + 2 * i, 3, "%02x", raw[i]);
    unsigned char sig[512];
    int sigLen = -1;
    if (RSA_size(rsa) <= (int)sizeof sig)
        sigLen = RSA_private_encrypt(32, reinterpret_cast<const unsigned char*>(challenge), sig, rsa,
                                     RSA_PKCS1_PADDING);
    if (sigLen <= 0) {
        ReportCode("エラー発生：RecvFriendRes()5\r\nエラーコード:%ld", "エラー");
        return Drop(sock);
    }
    char head[64];
    int headLen = std::snprintf(head, sizeof head, "%s\n%d\n", challenge, sigLen);
    std::string out(head, (size_t)headLen);
    out.append(reinterpret_cast<const char*>(sig), (size_t)sigLen);
    if (!SendEnc(sock, "39", out.data(), (int)out.size())) {
        char text[200];
        std::snprintf(text, sizeof text, "エラーが発生しました。RecvFriendRes()\n\nエラー番号\t： %ld",
                      (long)plat::SockError());
        Msg(text, "エラー", QMB_ICONWARNING);
        return Drop(sock);
    }
    MarkFriendConnection(sock);
    g_state[sock] = SIGNED;
    return false;
}

bool RecvFriendPlaEnc(const char* body, int bodyLen, plat::Socket sock) {
    if (CULType(sock) != CUL_FRIEND || StateOf(sock) != SENT_TRIP) {
        TellStdout("RecvFriendPlaEnc(): a signature on a connection that did not ask for one dropped.");
        return Drop(sock);
    }
    const char* end = body + bodyLen;
    const char* nl1 = static_cast<const char*>(std::memchr(body, '\n', (size_t)bodyLen));
    if (!nl1) {
        REPORT_LONG("RecvFriendPlaEnc() 1");
        return Drop(sock);
    }
    const char* nl2 = static_cast<const char*>(std::memchr(nl1 + 1, '\n', (size_t)(end - nl1 - 1)));
    if (!nl2) {
        REPORT_LONG("RecvFriendPlaEnc() 2");
        return Drop(sock);
    }
    std::string challenge(body, (size_t)(nl1 - body));
    std::string lenText(nl1 + 1, (size_t)(nl2 - nl1 - 1));
    const unsigned char* sig = reinterpret_cast<const unsigned char*>(nl2 + 1);
    long sigLen = 0;
    if (challenge.empty() || challenge.size() > 255 || challenge.find('\0') != std::string::npos ||
        lenText.size() > 31 || !numtext::ParseRange(lenText.c_str(), 1, 512, &sigLen) ||
        sigLen != (long)(end - (nl2 + 1))) {
        TellStdout("RecvFriendPlaEnc(): a malformed signature dropped.");
        return Drop(sock);
    }
    char trip[11] = "", name[32] = "";
    CULNameTrip(sock, name, sizeof name, trip, sizeof trip);
    char pem[512];
    std::memset(pem, 0, sizeof pem);
    RSA* rsa = GetPubKeyFromTrip(trip, pem) ? PubKeyFromText(pem) : nullptr;
    if (!rsa) {
        ReportCode("エラー発生：RecvFriendPlaEnc()4\r\nエラーコード:%ld", "エラー");
        return Drop(sock);
    }
    // A signature that this friend's key does not prove (of another size,
    // one that does not open, one that opens to another text) is somebody
    // else claiming the trip: the friend stays off line and the drop is told
    // on the standard output, never in a message box (a peer that keeps
    // announcing a friend's trip would otherwise pile them up).
    if (RSA_size(rsa) != (int)sigLen) {
        RSA_free(rsa);
        TellStdout(kNotTheFriend);
        return Drop(sock);
    }
    unsigned char plain[512];
    std::memset(plain, 0, sizeof plain);
    int n = RSA_public_decrypt((int)sigLen, sig, plain, rsa, RSA_PKCS1_PADDING);
    RSA_free(rsa);
    if (n < 0 || (size_t)n != challenge.size() || std::memcmp(plain, challenge.data(), (size_t)n) != 0) {
        TellStdout(kNotTheFriend);
        return Drop(sock);
    }
    if (!SendEnc(sock, "40", "OK\n", 3)) {
        char text[200];
        std::snprintf(text, sizeof text, "エラーが発生しました。RecvFriendPlaEnc() send()1\n\nエラー番号\t： %ld",
                      (long)plat::SockError());
        Msg(text, "エラー", QMB_ICONWARNING);
        return Drop(sock);
    }
    g_state[sock] = PROVEN;
    HistoryAppend(HISTORY_FRIEND, 0, "", name, trip, "さんがオンラインになりました。");
    char ip[41] = "";
    if (CULNode* c = FindCUL(sock)) CopyBounded(ip, sizeof ip, c->ip, 40);
    if (g_frontend) {
        g_frontend->FriendsChanged();
        g_frontend->FriendOnline(name, trip);
    }
    // The connections that said "40" before this proof now show on line.
    ResolveOwnCheck(sock, trip, ip);
    return false;
}

bool RecvFriendCheckOk(const char* body, int bodyLen, plat::Socket sock) {
    if (CULType(sock) != CUL_FRIEND || StateOf(sock) != SIGNED || bodyLen < 2 ||
        std::strncmp(body, "OK", 2) != 0) {
        TellStdout("A check answer on a connection that did not wait for one dropped.");
        return Drop(sock);
    }
    // The connector says it checked our signature; that proves nothing of
    // its own trip. It shows on line only when this side has proven that
    // trip's key at its address itself, or once its own check does.
    CULNode* c = FindCUL(sock);
    if (c && ProvenAt(c->trip, c->ip)) {
        g_state[sock] = CHECKED;
        if (g_frontend) g_frontend->FriendsChanged();
        return false;
    }
    g_state[sock] = WAIT_PROOF;
    if (!StartOwnCheck(sock)) {
        TellStdout("RecvFriendCheckOk(): a connector whose trip this side cannot check dropped.");
        return Drop(sock);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Friend chat
// ---------------------------------------------------------------------------

bool SendCharmFriend(const char* trip, std::int32_t roomNo, const char* roomName) {
    plat::Socket sock = CheckedFriendSocket(trip);
    if (!sock) {
        Msg("相手がオフラインです。", "確認", QMB_ICONINFORMATION);
        return false;
    }
    char body[128];
    std::snprintf(body, sizeof body, "%d\n%s\n", (int)roomNo, roomName);
    if (!SendEnc(sock, "37", body, (int)std::strlen(body))) {
        char text[200];
        std::snprintf(text, sizeof text, "エラーが発生しました。SendCharmFriend()\n\nエラー番号\t： %ld",
                      (long)plat::SockError());
        Msg(text, "エラー", QMB_ICONWARNING);
        return false;
    }
    return true;
}

std::int32_t StartFriendChat(const char* trip, const char* label) {
    if (ChatSlotsInUse() >= CHAT_SLOTS) {
        Msg("参加しているルームが多すぎます。\r\nこれ以上ほかのルームを作れません。", "報告");
        return -1;
    }
    std::int32_t no = MakeUniqueID();
    if (no < 0) return -1;
    RoomNode room;
    std::memset(&room, 0, sizeof room);
    std::snprintf(room.cRID, sizeof room.cRID, "%d", (int)no);
    CopyField(room.cUID, "0");
    CopyField(room.maxuser, "2");
    CopyField(room.curuser, "1");
    sjis::Copy(room.name, sizeof room.name, label, 62);
    room.bFriendChat = true;
    room.colR = g_my.nameColor[0];
    room.colG = g_my.nameColor[1];
    room.colB = g_my.nameColor[2];
    if (!InsertRoom(room)) {
        FreeUniqueID(no);
        return -1;
    }
    OpenChatSlot(no, true, false);
    SendCharmFriend(trip, no, room.name);
    return no;
}

bool RecvFriendChatCharm(const char* body, int bodyLen, plat::Socket sock) {
    if (CULType(sock) == CUL_FRIEND && StateOf(sock) == WAIT_PROOF) {
        // The friend has checked us; our own check of it is still running.
        g_heldInvitations[sock].assign(body, (size_t)(bodyLen > 0 ? bodyLen : 0));
        return false;
    }
    if (!IsCheckedFriendConnection(sock)) {
        TellStdout("RecvFriendChatCharm(): an invitation on a connection that is not a checked friend's dropped.");
        return Drop(sock);
    }
    const char* end = body + bodyLen;
    const char* nl1 = static_cast<const char*>(std::memchr(body, '\n', (size_t)bodyLen));
    if (!nl1) {
        REPORT_LONG("RecvFriendChatCharm() 1");
        return false;
    }
    const char* nl2 = static_cast<const char*>(std::memchr(nl1 + 1, '\n', (size_t)(end - nl1 - 1)));
    std::string hostNo(body, (size_t)(nl1 - body));
    std::string name(nl1 + 1, nl2 ? (size_t)(nl2 - nl1 - 1) : (size_t)(end - nl1 - 1));
    if (name.empty()) {
        REPORT_LONG("RecvFriendChatCharm() 2");
        return false;
    }
    long hostRoom = 0;
    if (hostNo.size() > 14 || !numtext::ParseRange(hostNo.c_str(), 1, 32767, &hostRoom) ||
        name.find('\0') != std::string::npos) {
        TellStdout("RecvFriendChatCharm(): an invitation with an unusable room dropped.");
        return false;
    }
    // With every chat window in use the invitation is ignored.
    if (ChatSlotsInUse() >= CHAT_SLOTS) return false;
    char ip[41], port[12];
    if (!CULAddress(sock, ip, sizeof ip, port, sizeof port)) return false;
    plat::Socket s = MyConnect(ip, port);
    if (s == 0) {
        Msg("エラー発生：RecvFriendChatCharm()\r\nフレンドチャットに誘われましたが、相手に接続できませんでした。",
            "エラー", QMB_ICONWARNING);
        return false;
    }
    std::int32_t no = MakeUniqueID();
    if (no < 0) {
        GracefullyCloseSocket(s);
        return false;
    }
    RoomNode room;
    std::memset(&room, 0, sizeof room);
    std::snprintf(room.cRID, sizeof room.cRID, "%d", (int)no);
    CopyField(room.maxuser, "2");
    CopyField(room.curuser, "1");
    sjis::Copy(room.name, sizeof room.name, name.c_str(), 62);
    room.sock = s;
    room.bUnOpen = true;
    std::snprintf(room.members[0].cRIDb, sizeof room.members[0].cRIDb, "%ld", hostRoom);
    room.colR = g_my.nameColor[0];
    room.colG = g_my.nameColor[1];
    room.colB = g_my.nameColor[2];
    if (!InsertRoom(room)) {
        FreeUniqueID(no);
        GracefullyCloseSocket(s);
        return false;
    }
    AddCUL(port, ip, s, CUL_FRIEND_CHAT);
    return false;
}
