// Fuzz target: arbitrary bytes arriving on the receiving side of a file
// connection go through its framing and the handling of "19", "20" and "21"
// (ReceiveFileStream, the worker's loop without the socket).
//
// The first input byte chooses the set-up:
//   bit 0  the rest is a list of plaintexts sent as encrypted packets under
//          the transfer's key (so the handling sees arbitrary decrypted types
//          and bodies), instead of raw wire bytes
//   bit 1  the download carries a hash (checked at "20")
//   bit 2  the connection has a key (encrypted packets are opened)
// The second byte sets the size of the reads (1..256 bytes), the third the
// announced file size (1..4096 bytes). The transfer ID is 7.
#include <openssl/blowfish.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/wiring.h"
#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "fuzz_support.h"
#include "platform/mainthread.h"
#include "platform/platform.h"
#include "transfer/engines.h"
#include "transfer/downloads.h"
#include "transfer/fileconns.h"
#include "transfer/offers.h"
#include "transfer/transfers.h"

namespace {

class SilentFrontend : public Frontend {
public:
    int MessageBox(const char*, const char*, unsigned flags) override {
        return (flags & QMB_YESNO) ? QID_NO : QID_OK;
    }
};

SilentFrontend g_silent;
BF_KEY g_key;
std::string g_dir;  // the data folder, in memory

void Init() {
    static bool done = false;
    if (done) return;
    done = true;
    g_frontend = &g_silent;
    InstallClientWiring();
    // A folder in memory: each input writes and removes a download.
    g_dir = fuzz::MemoryScratchDir("file");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    CopyField(g_my.cDataDir, g_dir.c_str());
    plat::MakeDir((g_dir + "\\download").c_str());
    plat::MakeDir((g_dir + "\\hash").c_str());
    const unsigned char raw[] = "fuzzing key bytes";
    BF_set_key(&g_key, (int)sizeof raw - 1, raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const int chunk = 1 + data[1];
    const std::uint32_t fileSize = 1 + (std::uint32_t)data[2] * 16;
    data += 3;
    size -= 3;

    std::int32_t id = InsertRecvFNode("peer", ROOM_NONE, ROOM_NONE, 1, 0);
    {
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        FNode* n = RetNodeFromTFID(id);
        n->nTFIDa = 7;
        n->bDone = true;  // as if the progress tick had seen 100 %
    }
    // SHA-256 of "abc": a hash that some inputs can match.
    const char* hash = (mode & 2) ? "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                                  : "no hash";
    RecvFileSideAddInfo("127.0.0.1", "58214", fileSize, 7, "fuzz.bin", 3, 0, hash);

    std::string stream;
    if (mode & 1) {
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
    ReceiveFileStream(7, (mode & 4) ? &g_key : nullptr, (const unsigned char*)stream.data(),
                      (int)stream.size(), chunk);

    // The file never holds more than the announced size.
    FreeAllFNodes();
    long long held = plat::FileSize(IncompletePath("fuzz.bin").c_str());
    if (held > (long long)fileSize) abort();
    plat::RemoveFile(IncompletePath("fuzz.bin").c_str());
    plat::RemoveFile(HashMarkerPath(hash).c_str());
    // A finished download would make the next one look for a free name
    // past it ("(1)fuzz.bin", "(2)fuzz.bin" ...), slower with every input.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(g_dir + "/download", ec))
        std::filesystem::remove(e.path(), ec);
    plat::mainthread::RunCalls();  // what the handling posted (message boxes)
    return 0;
}
