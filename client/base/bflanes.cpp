// Blowfish-CBC with blocks interleaved.
#include "base/bflanes.h"

#include <cstdint>

namespace {

// Four blocks are in flight at once.
enum { kLanes = 4 };

// Words are read big-endian, as the cipher defines them: the bytes 01 02 03 04 give 0x01020304.
inline std::uint32_t Load(const unsigned char* p) {
    return (std::uint32_t)p[0] << 24 | (std::uint32_t)p[1] << 16 | (std::uint32_t)p[2] << 8 | p[3];
}

inline void Store(unsigned char* p, std::uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// The four S-boxes lie end to end in `s`, 256 entries each. Each byte of `x` indexes its own box
// at offset 0, 0x100, 0x200 or 0x300.
inline std::uint32_t F(const BF_LONG* s, std::uint32_t x) {
    return (((std::uint32_t)s[x >> 24] + (std::uint32_t)s[0x100 + ((x >> 16) & 0xff)]) ^
            (std::uint32_t)s[0x200 + ((x >> 8) & 0xff)]) +
           (std::uint32_t)s[0x300 + (x & 0xff)];
}

// N blocks (l[i], r[i]) through the 16 rounds; the halves come out swapped
// as the cipher defines (l holds the first word of the result).
template <int N>
inline void Encrypt(const BF_KEY* k, std::uint32_t* l, std::uint32_t* r) {
    const BF_LONG* p = k->P;
    const BF_LONG* s = k->S;
    // P[0] whitens the left half first; then the 16 rounds run as 8 pairs, each pair alternating
    // between the halves.
    for (int j = 0; j < N; ++j) l[j] ^= (std::uint32_t)p[0];
    for (int i = 1; i <= 16; i += 2) {
        for (int j = 0; j < N; ++j) r[j] ^= (std::uint32_t)p[i] ^ F(s, l[j]);
        for (int j = 0; j < N; ++j) l[j] ^= (std::uint32_t)p[i + 1] ^ F(s, r[j]);
    }
    for (int j = 0; j < N; ++j) {
        const std::uint32_t t = l[j];
        l[j] = r[j] ^ (std::uint32_t)p[17];
        r[j] = t;
    }
}

template <int N>
inline void Decrypt(const BF_KEY* k, std::uint32_t* l, std::uint32_t* r) {
    const BF_LONG* p = k->P;
    const BF_LONG* s = k->S;
    // Decryption runs the subkeys in reverse: P[17] first, then P[16] down to P[1] in the rounds,
    // and P[0] last.
    for (int j = 0; j < N; ++j) l[j] ^= (std::uint32_t)p[17];
    for (int i = 16; i >= 2; i -= 2) {
        for (int j = 0; j < N; ++j) r[j] ^= (std::uint32_t)p[i] ^ F(s, l[j]);
        for (int j = 0; j < N; ++j) l[j] ^= (std::uint32_t)p[i - 1] ^ F(s, r[j]);
    }
    for (int j = 0; j < N; ++j) {
        const std::uint32_t t = l[j];
        l[j] = r[j] ^ (std::uint32_t)p[0];
        r[j] = t;
    }
}

// Buffers of equal length, one lane each.
template <int N>
void EncryptLanes(const BF_KEY* key, unsigned char* const* bufs, int len) {
    std::uint32_t cl[N] = {0}, cr[N] = {0};  // the previous ciphertext block: a zero IV
    // `len` is taken as a multiple of 8; each step encrypts one 8-byte block of every lane and
    // chains it onto that lane's previous ciphertext.
    for (int at = 0; at < len; at += 8) {
        std::uint32_t l[N], r[N];
        for (int j = 0; j < N; ++j) {
            l[j] = Load(bufs[j] + at) ^ cl[j];
            r[j] = Load(bufs[j] + at + 4) ^ cr[j];
        }
        Encrypt<N>(key, l, r);
        for (int j = 0; j < N; ++j) {
            Store(bufs[j] + at, l[j]);
            Store(bufs[j] + at + 4, r[j]);
            cl[j] = l[j];
            cr[j] = r[j];
        }
    }
}

}  // namespace

void BfCbcDecrypt(const BF_KEY* key, const unsigned char* in, unsigned char* out, int len) {
    std::uint32_t pl = 0, pr = 0;  // the previous ciphertext block: a zero IV
    int at = 0;
    // Each group holds four consecutive blocks of the same buffer. Their decryptions are
    // independent; only the final XOR needs the previous ciphertext.
    for (; at + 8 * kLanes <= len; at += 8 * kLanes) {
        std::uint32_t l[kLanes], r[kLanes], cl[kLanes], cr[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            // The ciphertext is saved before `out` is written, so the chain still works when `out`
            // is `in`.
            l[j] = cl[j] = Load(in + at + 8 * j);
            r[j] = cr[j] = Load(in + at + 8 * j + 4);
        }
        Decrypt<kLanes>(key, l, r);
        for (int j = 0; j < kLanes; ++j) {
            Store(out + at + 8 * j, l[j] ^ pl);
            Store(out + at + 8 * j + 4, r[j] ^ pr);
            // The chain moves on block by block within the group, so block j is XORed with block
            // j-1, and the first block with the last block of the previous group.
            pl = cl[j];
            pr = cr[j];
        }
    }
    // This loop takes the leftover blocks, fewer than four: a `len` of 40 gives one group of 32
    // bytes and then one single block.
    for (; at + 8 <= len; at += 8) {
        std::uint32_t l = Load(in + at), r = Load(in + at + 4);
        const std::uint32_t cl = l, cr = r;
        Decrypt<1>(key, &l, &r);
        Store(out + at, l ^ pl);
        Store(out + at + 4, r ^ pr);
        pl = cl;
        pr = cr;
    }
}

void BfCbcEncryptEach(const BF_KEY* key, unsigned char* const* bufs, const int* lens, int count) {
    int i = 0;
    while (i < count) {
        // kLanes buffers of one length go side by side; the rest one by one.
        bool same = i + kLanes <= count;
        // For example, lens {16,16,16,16,24} run the first four as lanes and the fifth alone. Lens
        // {16,24,16,16,16} run one by one, because no run of four equal lengths starts at any
        // position.
        for (int j = 1; same && j < kLanes; ++j) same = lens[i + j] == lens[i];
        if (same) {
            EncryptLanes<kLanes>(key, bufs + i, lens[i]);
            i += kLanes;
        } else {
            EncryptLanes<1>(key, bufs + i, lens[i]);
            ++i;
        }
    }
}
