// Blowfish-CBC with blocks interleaved gives OpenSSL's bytes: every packet
// on the wire must read the same to a peer that decrypts block by block.
#include <gtest/gtest.h>

#include <openssl/blowfish.h>

#include <random>
#include <string>
#include <vector>

#include "base/bflanes.h"
#include "transport/packet.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Random(std::mt19937* g, size_t n) {
    Bytes b(n);
    for (unsigned char& c : b) c = (unsigned char)(*g)();
    return b;
}

BF_KEY KeyOf(std::mt19937* g, int len) {
    Bytes raw = Random(g, (size_t)len);
    BF_KEY k;
    BF_set_key(&k, len, raw.data());
    return k;
}

// OpenSSL, one buffer, zero IV.
Bytes Reference(const BF_KEY& k, const Bytes& in, int enc) {
    Bytes out(in.size());
    unsigned char iv[8] = {0};
    BF_cbc_encrypt(in.data(), out.data(), (long)in.size(), &k, iv, enc);
    return out;
}

}  // namespace

// Lengths around the interleaving's group of blocks, and the packet sizes.
TEST(BlowfishLanes, DecryptMatchesOpenSSL) {
    std::mt19937 g(21);
    for (int keyLen : {8, 56, 72}) {
        const BF_KEY k = KeyOf(&g, keyLen);
        for (int len : {0, 8, 16, 24, 32, 40, 56, 64, 72, 1432, 1488}) {
            const Bytes cipher = Random(&g, (size_t)len);
            const Bytes want = Reference(k, cipher, BF_DECRYPT);
            Bytes got(cipher.size());
            BfCbcDecrypt(&k, cipher.data(), got.data(), len);
            EXPECT_EQ(got, want) << "key " << keyLen << " length " << len;
            Bytes inPlace = cipher;
            BfCbcDecrypt(&k, inPlace.data(), inPlace.data(), len);
            EXPECT_EQ(inPlace, want) << "in place, key " << keyLen << " length " << len;
        }
    }
}

// Buffers of one length go side by side, others alone: counts around the
// group, and a group broken by one buffer of another length.
TEST(BlowfishLanes, EncryptEachMatchesOpenSSL) {
    std::mt19937 g(7);
    const BF_KEY k = KeyOf(&g, 72);
    const std::vector<std::vector<int>> cases = {
        {},
        {1432},
        {1432, 1432, 1432},
        {1432, 1432, 1432, 1432},
        {1432, 1432, 1432, 1432, 1432, 1432, 1432, 1432, 1432},
        {1432, 1432, 24, 1432, 1432, 1432, 1432, 8},
        {16, 16, 16, 16, 40, 40, 40, 40},
    };
    for (const std::vector<int>& lens : cases) {
        std::vector<Bytes> plain, bufs;
        std::vector<unsigned char*> ptrs;
        for (int len : lens) plain.push_back(Random(&g, (size_t)len));
        bufs = plain;
        for (Bytes& b : bufs) ptrs.push_back(b.data());
        BfCbcEncryptEach(&k, ptrs.data(), lens.data(), (int)lens.size());
        for (size_t i = 0; i < lens.size(); ++i)
            EXPECT_EQ(bufs[i], Reference(k, plain[i], BF_ENCRYPT)) << "buffer " << i << " of " << lens.size();
    }
}

// Packets laid out without the key and encrypted together are the packets
// built one by one with it, the last (shorter) one included.
TEST(BlowfishLanes, EncryptPacketsAsBuiltOneByOne) {
    std::mt19937 g(3);
    const BF_KEY k = KeyOf(&g, 72);
    const Bytes data = Random(&g, 1416 * 6 + 100);
    const char head[] = "02222\n";
    std::vector<Bytes> laid, built;
    for (size_t at = 0; at < data.size(); at += 1416) {
        const int take = (int)std::min<size_t>(1416, data.size() - at);
        Bytes a(PACKET_MAX), b(PACKET_MAX);
        const int n = BuildEncryptedPacket("19", 2, head, 6, data.data() + at, take, nullptr, a.data());
        const int m = BuildEncryptedPacket("19", 2, head, 6, data.data() + at, take, &k, b.data());
        ASSERT_GT(n, 0);
        ASSERT_EQ(n, m);
        a.resize((size_t)n);
        b.resize((size_t)m);
        laid.push_back(a);
        built.push_back(b);
    }
    std::vector<unsigned char*> ptrs;
    std::vector<int> lens;
    for (Bytes& b : laid) {
        ptrs.push_back(b.data());
        lens.push_back((int)b.size());
    }
    EncryptPackets(&k, ptrs.data(), lens.data(), (int)ptrs.size());
    EXPECT_EQ(laid, built);
}
