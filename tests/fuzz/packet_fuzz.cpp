// Fuzz target: arbitrary bytes arriving on one connection go through the
// reassembly and the dispatch to every packet handler.
//
// The first input byte chooses the set-up:
//   bit 0  the connection has a session key (encrypted packets are opened)
//   bit 1  the rest of the input is a list of plaintexts that are sent as
//          encrypted packets under that key (so handlers see arbitrary
//          decrypted types and bodies), instead of raw wire bytes
//   bit 2  the connection is an accepted file connection (file port)
// The second byte sets the size of the receive reads (1..256 bytes).
#include <openssl/blowfish.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/wiring.h"
#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "transfer/fileconns.h"
#include "transport/connections.h"
#include "transport/keys.h"
#include "transport/packet.h"

namespace {

class SilentFrontend : public Frontend {
public:
    int MessageBox(const char*, const char*, unsigned flags) override {
        return (flags & QMB_YESNO) ? QID_NO : QID_OK;
    }
};

SilentFrontend g_silent;
BF_KEY g_key;

void Init() {
    static bool done = false;
    if (done) return;
    done = true;
    g_frontend = &g_silent;
    InstallClientWiring();
    plat::NetStartup();
    char dir[] = "/tmp/quorvin_fuzz_XXXXXX";
    if (!mkdtemp(dir)) abort();
    CopyField(g_my.cDataDir, dir);
    CopyField(g_my.ip, "127.0.0.1");
    CopyField(g_my.tcpPort, "58213");
    CopyField(g_my.name, "fuzz");
    CreateConnectionKeys("conPriKey", "conPubKey");
    CreateRSAKeyFromFileToBuf(g_my.ConPriKey, g_my.ConPubKey);
    const unsigned char raw[] = "fuzzing key bytes";
    BF_set_key(&g_key, (int)sizeof raw - 1, raw);
    fclose(stdout);  // the receive diagnostics
}

struct Ctx {
    PacketPort port;
    plat::Socket sock;
    RecvState* state;
};

FeedResult Sink(void* p, const unsigned char* pkt, int len) {
    Ctx* c = static_cast<Ctx*>(p);
    FeedResult r = DispatchPacket(c->port, c->sock, pkt, len);
    if (r != FEED_OK) return r;
    if (c->port == PORT_CHAT) {
        CULNode* n = FindCUL(c->sock);
        if (!n || &n->recv != c->state) return FEED_GONE;
    } else {
        TempNode* n = FindTempNode(c->sock);
        if (!n || &n->recv != c->state) return FEED_GONE;
    }
    return FEED_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const int chunk = 1 + data[1];
    data += 2;
    size -= 2;

    // An unconnected socket: whatever a handler sends on it fails.
    plat::Socket sock = plat::TcpSocket();
    if (!sock) return 0;
    Ctx ctx{(mode & 4) ? PORT_FILE : PORT_CHAT, sock, nullptr};
    if (ctx.port == PORT_CHAT) {
        CULNode* n = AddCUL("58213", "127.0.0.2", sock, CUL_ACCEPTED);
        if (mode & 1) {
            n->schedule = g_key;
            n->hasSchedule = true;
        }
        ctx.state = &n->recv;
    } else {
        ctx.state = &TempInsertFront(sock)->recv;
    }

    std::string stream;
    if (mode & 2) {
        // [len hi][len lo][plaintext] ... each framed as an encrypted packet.
        size_t i = 0;
        while (i + 2 <= size) {
            size_t len = ((size_t)data[i] << 8 | data[i + 1]) % 1489;
            i += 2;
            if (len > size - i) len = size - i;
            std::string plain((const char*)data + i, len);
            i += len;
            plain.resize((plain.size() + 7) / 8 * 8, '\0');
            unsigned char iv[8] = {0};
            std::string enc(plain.size(), '\0');
            BF_cbc_encrypt((const unsigned char*)plain.data(), (unsigned char*)&enc[0],
                           (long)plain.size(), &g_key, iv, BF_ENCRYPT);
            char head[16];
            snprintf(head, sizeof head, "%04d\n1\n", (int)enc.size() + 7);
            stream += head + enc;
        }
    } else {
        stream.assign((const char*)data, size);
    }

    for (size_t at = 0; at < stream.size();) {
        const size_t n = stream.size() - at < (size_t)chunk ? stream.size() - at : (size_t)chunk;
        const FeedResult r =
            FeedReceived(ctx.state, (const unsigned char*)stream.data() + at, (int)n, Sink, &ctx);
        at += n;
        if (r != FEED_OK) break;  // closed: a malformed stream, or a handler ended it
    }

    // Whatever is left of this connection goes.
    char label[64];
    if (ctx.port == PORT_CHAT) DeleteCULNodeFromSock(sock, label, sizeof label);
    else DeleteTempListNode(sock);
    FreeAllCUL();
    FreeAllRooms();
    FreeAllTempNodes();
    plat::CloseSocket(sock);
    return 0;
}
