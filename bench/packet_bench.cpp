// Encrypted packets of 1488-byte ciphertext (the largest that fits): building
// and parsing them, next to raw Blowfish-CBC over the same 1488 bytes in the
// same run, so that the cost of the framing shows.
#include <benchmark/benchmark.h>

#include <openssl/blowfish.h>

#include <cstring>
#include <string>

#include "rooms/lists.h"
#include "rooms/purposes.h"
#include "transport/connections.h"
#include "base/frontend.h"
#include "transport/packet.h"

namespace {

// 1488 is a whole number of 8-byte Blowfish blocks (186), so the raw CBC runs below need no
// padding.
const int kCipher = 1488;
// Inner header, the two-character type and the body together come to kCipher bytes, which is why
// every benchmark here counts kCipher bytes per iteration.
const int kBody = kCipher - ENC_INNER_HEADER - 2;  // type "12"

// Builds the same schedule from a fixed byte pattern on every call, so all benchmarks encrypt
// under one key.
BF_KEY Key() {
    BF_KEY k;
    unsigned char raw[126];
    for (int i = 0; i < 126; ++i) raw[i] = (unsigned char)(i < 117 ? 1 + i * 7 % 250 : 0);
    BF_set_key(&k, 126, raw);
    return k;
}

// Letters cycle a to z, so byte 27 of the body is 'b'.
std::string Body() {
    std::string b(kBody, '\0');
    for (int i = 0; i < kBody; ++i) b[i] = (char)('a' + i % 26);
    return b;
}

void RawEncrypt(benchmark::State& state) {
    const BF_KEY k = Key();
    // Padded with 'x' up to kCipher, so the raw run encrypts exactly as many bytes as one packet
    // carries.
    const std::string plain = Body() + std::string(kCipher - kBody, 'x');
    unsigned char out[kCipher];
    for (auto _ : state) {
        // BF_cbc_encrypt updates the IV in place, so it is reset here; otherwise each pass would
        // chain on from the last one's final block.
        unsigned char iv[8] = {0};
        BF_cbc_encrypt((const unsigned char*)plain.data(), out, kCipher, &k, iv, BF_ENCRYPT);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kCipher);
}
BENCHMARK(RawEncrypt);

void BuildEncrypted(benchmark::State& state) {
    const BF_KEY k = Key();
    const std::string body = Body();
    unsigned char out[PACKET_MAX];
    for (auto _ : state) {
        int n = BuildEncryptedPacket("12", 2, body.data(), kBody, &k, out);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kCipher);
}
BENCHMARK(BuildEncrypted);

void RawDecrypt(benchmark::State& state) {
    const BF_KEY k = Key();
    unsigned char in[kCipher], out[kCipher];
    // CBC decryption does not check its input, so any bytes of the right length serve.
    memset(in, 0x5a, sizeof in);
    for (auto _ : state) {
        unsigned char iv[8] = {0};
        BF_cbc_encrypt(in, out, kCipher, &k, iv, BF_DECRYPT);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kCipher);
}
BENCHMARK(RawDecrypt);

void ParseEncrypted(benchmark::State& state) {
    const BF_KEY k = Key();
    const std::string body = Body();
    unsigned char pkt[PACKET_MAX], work[PACKET_MAX];
    // Built once before the loop, so only OpenPacket is timed; work is reused as its scratch
    // space.
    const int n = BuildEncryptedPacket("12", 2, body.data(), kBody, &k, pkt);
    PacketView v;
    for (auto _ : state) {
        int r = OpenPacket(pkt, n, &k, work, &v);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(state.iterations() * kCipher);
}
BENCHMARK(ParseEncrypted);

// The receiving path as a connection runs it: reassembly, the copy out of the
// buffer, the key lookup, decryption, the type and body copies and the table
// lookup ("99" has no handler).
class NoFrontend : public Frontend {
public:
    int MessageBox(const char*, const char*, unsigned) override { return QID_OK; }
};

void ReceiveEncrypted(benchmark::State& state) {
    // Static so that g_frontend still points at a live object after this function returns.
    static NoFrontend fe;
    g_frontend = &fe;
    const BF_KEY k = Key();
    const std::string body = Body();
    unsigned char pkt[PACKET_MAX];
    // Type "99" has no handler, so the timing covers the receiving path without any handler's
    // work.
    const int n = BuildEncryptedPacket("99", 2, body.data(), kBody, &k, pkt);
    const plat::Socket sock = 4242;
    CULNode* node = AddCUL("1", "127.0.0.1", sock, CUL_MEMBER);
    // The node gets the schedule the packet was built with, so the key lookup finds one that opens
    // it.
    node->schedule = k;
    node->hasSchedule = true;
    auto sink = [](void*, const unsigned char* p, int len) {
        return DispatchPacket(PORT_CHAT, sock, p, len);
    };
    for (auto _ : state) {
        FeedResult r = FeedReceived(&node->recv, pkt, n, sink, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * kCipher);
    // Releases the node added by AddCUL above.
    FreeAllCUL();
}
BENCHMARK(ReceiveEncrypted);

}  // namespace

BENCHMARK_MAIN();
