// Fuzz target: the handlers of simple messages and friends on one chat
// connection: "30" (a message), "31"/"32" (an attachment's request and its
// answer), "33"/"34" (the friend key swap), "36"/"39"/"40" (the identity
// check), "37" (a friend chat invitation).
//
// Set up once: an account of our own (with its key pair), a friend list that
// holds alice (trip "AliceTrip."), and a file published for a message
// (file ID 3). Bob ("BobTrip...") is no friend but was sent a friend
// request. Each input is [role][records...]; the role byte (modulo 6) chooses
// the connection and the step it has reached, as its name exchange and the
// step after it leave it:
//   0  accepted from alice              ("30", "31", "33", "36" then "40", "37")
//   1  accepted from bob                ("30", "33": his record is new)
//   2  we accepted bob's request and sent our record ("34")
//   3  we connected to alice, who came on line, and sent "36" ("39", then "37")
//   4  we fetch alice's attachment: a receiving entry with ID 7 waits ("32")
//   5  a connection of a room (room 100) from alice
// The records are separated by two NUL bytes (fuzz_support.h); each one's
// first byte (modulo 9) picks the packet type of the table below and the rest
// is the body. The records go to the handlers in turn until one ends the
// connection.
//
// Checked after every packet: a handler says it ended the connection exactly
// when its entry is gone. Checked after every input: the friend list is the
// one set up plus at most whole, valid records of the peer; the mailbox reads
// back as one record per message that arrived, each from the peer (or from
// "システムメッセージ").
//
// Our end of the connection is one end of a socket pair; what the handlers
// send goes to the other end, which is closed after the input. Connections
// the handlers open go to 127.0.0.1 only and are closed after the input.
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/blowfish.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/wiring.h"
#include "base/boundedcopy.h"
#include "base/memtrip.h"
#include "base/myrecord.h"
#include "fuzz_support.h"
#include "identity/account.h"
#include "messages/friends.h"
#include "messages/mailfile.h"
#include "messages/mailpackets.h"
#include "messages/purposes.h"
#include "messages/requests.h"
#include "platform/mainthread.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "transfer/downloads.h"
#include "transfer/fileconns.h"
#include "transfer/offers.h"
#include "transfer/transfers.h"
#include "transport/connections.h"

namespace {

const char kAliceTrip[] = "AliceTrip.";
const char kBobTrip[] = "BobTrip...";
// Alice's public key (a test key of 1024 bits). Its private half is not
// needed here: seeds carry a challenge signed with it.
const char kAliceKey[] =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIGJAoGBAMb0ODk0sbW7qr+xadzgxE8y64fQ9JNXq5gIOzyCmKCCfej0HCMFipJU\n"
    "ts3RLTi+KScwmZ1bclZHvT6Ywhef7qX8BrGDAIyY5E5W8SzKWayEAiRcPnk0YRyi\n"
    "mgoPNhbWQ5VqCUVoWMVD70njNuVx8BnSTWwOw4bATa3Dp09EvZYZAgMBAAE=\n"
    "-----END RSA PUBLIC KEY-----\n";

class Recorder : public fuzz::SilentFrontend {
public:
    int arrived = 0;
    void MessageArrived(const char*, const char*) override { ++arrived; }
};

Recorder g_fe;
std::string g_dir, g_accountDir, g_friendList;
std::string g_initialList;  // "friend.qrf" as set up
BF_KEY g_key;

std::string Slurp(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// The POSIX path of an engine path ("\\" separators).
std::string Posix(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

void Init() {
    if (!g_dir.empty()) return;
    g_frontend = &g_fe;
    InstallClientWiring();
    plat::NetStartup();
    g_dir = fuzz::MemoryScratchDir("message");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    CopyField(g_my.cDataDir, g_dir.c_str());
    CopyField(g_my.name, "fuzz");
    CopyField(g_my.ip, "127.0.0.1");
    CopyField(g_my.tcpPort, "58213");
    CopyField(g_my.tcpPortFile, "58214");
    CopyField(g_my.serverIp, "0.0.0.0");
    plat::MakeDir((g_dir + "\\download").c_str());
    plat::MakeDir((g_dir + "\\hash").c_str());
    StoreTripOf("fuzzkey1");
    char trip[32] = "";
    DecryptTrip(trip);
    if (SearchTripInFileAt(trip, std::time(nullptr)) != 0 || !g_my.cAccountDir[0]) abort();
    g_accountDir = Posix(g_my.cAccountDir);
    if (AddFriendRecord("alice", kAliceTrip, kAliceKey) != 1) abort();
    // Bob was sent a friend request, so his "33" can make him a friend.
    if (!NoteFriendRequest(kBobTrip)) abort();
    g_friendList = g_accountDir + "/friend.qrf";
    g_initialList = Slurp(g_friendList);

    const std::string path = g_dir + "\\note.bin";
    FILE* f = plat::OpenFile(path.c_str(), "wb");
    if (!f) abort();
    std::fputs("attached", f);
    std::fclose(f);
    if (MyFileInsertFront("note.bin", path.c_str(), 8, ROOM_NONE, nullptr) < 0) abort();
    g_myFileHead->nMyFID = 3;

    const unsigned char raw[] = "fuzzing key bytes";
    BF_set_key(&g_key, (int)sizeof raw - 1, raw);
    std::fclose(stdout);  // the drop notes
}

using Handler = bool (*)(const char*, int, plat::Socket);
const Handler kHandlers[9] = {RecvSimpleMessage, RecvFileRequestSM, RecvFileRequestSMResponse,
                              RecvFriendData,    RecvFriendDataEnd, RecvFriendRes,
                              RecvFriendChatCharm, RecvFriendPlaEnc, RecvFriendCheckOk};

struct Peer {
    const char* name;
    const char* trip;
};

// The connection of `role` on our end `s`, its entry named as the name
// exchange leaves it and the step after it taken. False when the step failed.
bool SetUp(int role, plat::Socket s) {
    static const std::int32_t kTypes[6] = {CUL_ACCEPTED, CUL_ACCEPTED, CUL_FRIEND_REQUEST,
                                           CUL_FRIEND,   CUL_SIMPLE_MESSAGE_FILE, CUL_ACCEPTED};
    const Peer alice = {"alice", kAliceTrip}, bob = {"bob", kBobTrip};
    const Peer& p = (role == 1 || role == 2) ? bob : alice;
    CULNode* c = AddCUL("50021", "127.0.0.1", s, kTypes[role]);
    if (!c) abort();
    c->schedule = g_key;
    c->hasSchedule = true;
    SetCULNameTripPort(s, p.name, p.trip, "50021");
    switch (role) {
        case 2:
            return StartAddFriend(s);
        case 3:
            SetFriendTrip(s, p.trip);
            return SendFriendInTCP(s);
        case 4: {
            std::int32_t id = InsertRecvFNode(p.name, ROOM_NONE, ROOM_NONE, 3, s);
            if (id < 0) abort();
            std::lock_guard<std::recursive_mutex> lk(FileListsLock());
            RetNodeFromTFID(id)->nTFIDa = 7;
            return true;
        }
        case 5:
            c->nRIDa = 100;
            return true;
        default:
            return true;
    }
}

// Everything an input may leave behind: connections, rooms, transfers and
// their files, the mailbox, a changed friend list.
void CleanUp(plat::Socket ours) {
    FriendConnectionEnded(ours);
    for (CULNode* n = g_culHead; n; n = n->next) {
        FriendConnectionEnded(n->sock);
        plat::CloseSocket(n->sock);
    }
    FreeAllCUL();
    FreeAllRooms();
    {
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        for (FNode* n = g_fileHead; n; n = n->next) {
            if (n->SOCKET) plat::CloseSocket(n->SOCKET);
            n->SOCKET = 0;
            if (n->bRecv && n->cName[0]) plat::RemoveFile(IncompletePath(n->cName).c_str());
            if (n->bRecv && std::strcmp(n->cHash, "no hash") != 0 && n->cHash[0])
                plat::RemoveFile(HashMarkerPath(n->cHash).c_str());
        }
    }
    FreeAllFNodes();
    plat::mainthread::RunCalls();
    std::remove((g_accountDir + "/mail.em").c_str());
    std::remove((g_accountDir + "/mail.zm").c_str());
}

// A text file's content with its line ends read as "\n".
std::string Lines(const std::string& disk) {
    std::string out;
    for (size_t i = 0; i < disk.size(); ++i)
        if (!(disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n')) out += disk[i];
    return out;
}

// The friend list holds what was set up and after it only whole records that
// a peer could have sent: of the peer's trip, and every field valid.
void CheckFriendList(const char* peerTrip) {
    const std::string now = Slurp(g_friendList);
    if (now == g_initialList) return;
    if (now.compare(0, g_initialList.size(), g_initialList) != 0)
        fuzz::Broken("the friend list lost what it held");
    std::vector<FriendRecord> records;
    if (!ReadFriendList(&records) || records.size() != 2)
        fuzz::Broken("the friend list changed other than by one whole record");
    const FriendRecord& r = records[1];
    if (r.trip != peerTrip || !FriendNameOk(r.name.data(), r.name.size()) ||
        !FriendKeyOk(r.key.data(), r.key.size()))
        fuzz::Broken("a record that no peer could give was stored");
    if (Lines(now) != Lines(g_initialList) + r.name + "\n" + r.trip + "\n" + r.key)
        fuzz::Broken("the added record is not stored as its 7 lines");
    std::remove(g_friendList.c_str());
    std::FILE* f = std::fopen(g_friendList.c_str(), "wb");
    if (!f) abort();
    std::fwrite(g_initialList.data(), 1, g_initialList.size(), f);
    std::fclose(f);
    if (!NoteFriendRequest(kBobTrip)) abort();  // his answer took the note away
}

void CheckMailbox(const Peer& peer) {
    std::vector<MailRow> rows;
    if (!ReadMailData(&rows)) fuzz::Broken("the mailbox cannot be read");
    if ((int)rows.size() != g_fe.arrived) fuzz::Broken("the mailbox does not read back one record per message");
    for (const MailRow& r : rows) {
        const bool system = r.name == "システムメッセージ\r\n" && r.trip == "システム\r\n";
        const bool fromPeer = r.name == std::string(peer.name) + "\r\n" && r.trip == std::string(peer.trip) + "\r\n";
        if (!system && !fromPeer) fuzz::Broken("a message is stored under another sender");
    }
    if (GetCountMailData() != (int)rows.size()) fuzz::Broken("the count of the mailbox differs from its rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    if (size < 1) return 0;
    const int role = data[0] % 6;
    const std::vector<fuzz::Record> records = fuzz::SplitRecords(data + 1, size - 1);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) abort();
    const plat::Socket ours = (plat::Socket)pair[0];
    g_fe.arrived = 0;
    const Peer peer = (role == 1 || role == 2) ? Peer{"bob", kBobTrip} : Peer{"alice", kAliceTrip};
    bool open = SetUp(role, ours);
    for (const fuzz::Record& r : records) {
        if (!open || !FindCUL(ours)) break;
        // The dispatch gives the handlers a NUL after the body.
        const std::string body = r.bytes;
        const bool gone = kHandlers[r.sel % 9](body.c_str(), (int)body.size(), ours);
        if (gone != (FindCUL(ours) == nullptr)) fuzz::Broken("a handler's result does not say whether the connection ended");
        open = !gone;
    }
    CheckFriendList(peer.trip);
    CheckMailbox(peer);
    // Our end is closed by whoever ended the connection; the entry's socket
    // otherwise (CleanUp).
    CleanUp(ours);
    close(pair[1]);
    return 0;
}
