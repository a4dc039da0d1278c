// The traditional DES-based crypt and the trip.
//
// The crypt runs 25 DES encryptions of an all-zero block with a salted
// expansion. Both halves of the block are kept in expanded (48-bit) form:
// the expansion is a linear selection of bits, so combined tables that give
// the expansion of the permuted S-box output let every round be eight table
// look-ups and a few shifts. The salt swaps bit pairs of the expanded right
// half before it meets the round key; the initial permutation of each pass
// cancels the final one of the previous pass, and the first input is zero,
// so only the final permutation of the last pass is ever applied.
#include "identity/trip.h"

#include <cstdint>
#include <cstring>

namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

// Standard DES tables, bit positions counted from 1 at the most significant end.
const unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,
                              8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
                              16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25,
                              24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                              2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const unsigned char kFP[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31,
                               38, 6,  46, 14, 54, 22, 62, 30, 37, 5,  45, 13, 53, 21, 61, 29,
                               36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11, 51, 19, 59, 27,
                               34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
const unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Applies a bit-selection table: output position i (from 1, most significant
// first, of `outBits`) takes input position table[i] of `inBits`.
u64 Permute(u64 in, int inBits, const unsigned char* table, int outBits) {
    u64 out = 0;
    for (int i = 0; i < outBits; i++) {
        out <<= 1;
        out |= (in >> (inBits - table[i])) & 1;
    }
    return out;
}

struct Tables {
    u64 spe[8][64];     // expansion of the permuted output of S-box i for input v
    u64 pc1[8][128];    // PC1 contribution of key byte i's seven bits: C << 28 | D
    u64 pc2[8][128];    // PC2 contribution of seven consecutive bits of C|D
    unsigned char fromE[32];  // for each right-half bit, one expanded position holding it

    Tables() {
        for (int i = 0; i < 8; i++) {
            for (int v = 0; v < 64; v++) {
                int row = ((v >> 4) & 2) | (v & 1);
                int col = (v >> 1) & 15;
                u64 s = static_cast<u64>(kS[i][row * 16 + col]) << (28 - 4 * i);
                spe[i][v] = Permute(Permute(s, 32, kP, 32), 32, kE, 48);
            }
        }
        for (int i = 0; i < 8; i++) {
            for (int v = 0; v < 128; v++) {
                // Key byte i holds v in its bits 7..1; bit 0 is the unused parity bit.
                u64 key = static_cast<u64>(v << 1) << (56 - 8 * i);
                pc1[i][v] = Permute(key, 64, kPC1, 56);
                u64 cd = static_cast<u64>(v) << (49 - 7 * i);
                pc2[i][v] = Permute(cd, 56, kPC2, 48);
            }
        }
        for (int b = 1; b <= 32; b++) {
            for (int p = 0; p < 48; p++) {
                if (kE[p] == b) {
                    fromE[b - 1] = static_cast<unsigned char>(p);
                    break;
                }
            }
        }
    }
};

const Tables& T() {
    static const Tables tables;
    return tables;
}

inline u64 Round(const Tables& t, u64 r, u64 k, u64 salt) {
    u64 x = ((r >> 24) ^ r) & salt;
    x = r ^ x ^ (x << 24) ^ k;
    return t.spe[0][(x >> 42) & 63] ^ t.spe[1][(x >> 36) & 63] ^ t.spe[2][(x >> 30) & 63] ^
           t.spe[3][(x >> 24) & 63] ^ t.spe[4][(x >> 18) & 63] ^ t.spe[5][(x >> 12) & 63] ^
           t.spe[6][(x >> 6) & 63] ^ t.spe[7][x & 63];
}

// The 32-bit half back from its expanded form.
u32 Compress(const Tables& t, u64 e) {
    u32 out = 0;
    for (int b = 0; b < 32; b++) out = (out << 1) | static_cast<u32>((e >> (47 - t.fromE[b])) & 1);
    return out;
}

int SaltValue(unsigned char c) {
    int v = c;
    if (v > 'Z') v -= 6;
    if (v > '9') v -= 7;
    return (v - '.') & 63;
}

char ToCryptChar(int v) {
    int c = v + '.';
    if (c > '9') c += 7;
    if (c > 'Z') c += 6;
    return static_cast<char>(c);
}

}  // namespace

void TradCrypt(const char* key, const char salt[2], char out[14]) {
    const Tables& t = T();

    // Key schedule: the first 8 bytes, bits 6..0 of each.
    u64 cd = 0;
    for (int i = 0; i < 8 && key[i]; i++) cd |= t.pc1[i][static_cast<unsigned char>(key[i]) & 0x7F];
    u32 c = static_cast<u32>(cd >> 28) & 0x0FFFFFFF;
    u32 d = static_cast<u32>(cd) & 0x0FFFFFFF;
    u64 ks[16];
    for (int r = 0; r < 16; r++) {
        int s = kShifts[r];
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        u64 v = (static_cast<u64>(c) << 28) | d;
        ks[r] = t.pc2[0][(v >> 49) & 127] ^ t.pc2[1][(v >> 42) & 127] ^ t.pc2[2][(v >> 35) & 127] ^
                t.pc2[3][(v >> 28) & 127] ^ t.pc2[4][(v >> 21) & 127] ^ t.pc2[5][(v >> 14) & 127] ^
                t.pc2[6][(v >> 7) & 127] ^ t.pc2[7][v & 127];
    }

    // Salt bit k of character j swaps expanded positions 6j+k and 6j+k+24,
    // that is bits 47-(6j+k) and 23-(6j+k) of the expanded half.
    int sv = SaltValue(static_cast<unsigned char>(salt[0])) |
             (SaltValue(static_cast<unsigned char>(salt[1])) << 6);
    u64 saltMask = 0;
    for (int p = 0; p < 12; p++)
        if (sv & (1 << p)) saltMask |= u64(1) << (23 - p);

    u64 l = 0, r = 0;
    for (int pass = 0; pass < 25; pass++) {
        for (int i = 0; i < 16; i += 2) {
            l ^= Round(t, r, ks[i], saltMask);
            r ^= Round(t, l, ks[i + 1], saltMask);
        }
        u64 tmp = l;
        l = r;
        r = tmp;
    }
    // The block before the final permutation is R16 L16, which after the last
    // exchange sits in (l, r).
    u64 block = (static_cast<u64>(Compress(t, l)) << 32) | Compress(t, r);
    u64 result = Permute(block, 64, kFP, 64);

    out[0] = salt[0];
    out[1] = salt[1];
    for (int i = 0; i < 11; i++) {
        int shift = 58 - 6 * i;  // 64 bits and two zero bits as 11 groups of 6
        int v = shift >= 0 ? static_cast<int>((result >> shift) & 63)
                           : static_cast<int>((result << 2) & 63);
        out[2 + i] = ToCryptChar(v);
    }
    out[13] = 0;
}

void MakeTrip(const char* key, char* trip) {
    // The key followed by "H."; its bytes 1 and 2 are the salt.
    char keyH[4] = {0};
    size_t n = 0;
    while (n < 3 && key[n]) {
        keyH[n] = key[n];
        n++;
    }
    const char* tail = "H.";
    for (size_t i = n; i < 3; i++) keyH[i] = *tail ? *tail++ : 0;

    char salt[2] = {keyH[1], keyH[2]};
    for (char& s : salt) {
        signed char c = static_cast<signed char>(s);
        if (c < '.' || c > 'z') s = '.';
        switch (s) {
            case ':': s = 'A'; break;
            case ';': s = 'B'; break;
            case '<': s = 'C'; break;
            case '=': s = 'D'; break;
            case '>': s = 'E'; break;
            case '?': s = 'F'; break;
            case '@': s = 'G'; break;
            case '[': s = 'a'; break;
            case '\\': s = 'b'; break;
            case ']': s = 'c'; break;
            case '^': s = 'd'; break;
            case '_': s = 'e'; break;
            case '`': s = 'f'; break;
            default: break;
        }
    }
    char crypt[14];
    TradCrypt(key, salt, crypt);
    std::memcpy(trip, crypt + 3, TRIP_LEN);
    trip[TRIP_LEN] = 0;
}

void TripFromLabel(const char* label, char* trip, unsigned long size) {
    if (!trip || size == 0) return;
    trip[0] = '\0';
    if (!label) return;
    const char* open = strrchr(label, '(');
    if (!open) return;
    ++open;
    const char* close = strchr(open, ')');
    size_t n = close ? (size_t)(close - open) : strlen(open);
    if (n > TRIP_LEN) n = TRIP_LEN;
    if (n > size - 1) n = size - 1;
    memcpy(trip, open, n);
    trip[n] = '\0';
}

bool TripTextOk(const char* trip, size_t len) {
    if (!trip || len != TRIP_LEN) return false;
    for (size_t i = 0; i < len; ++i) {
        const char c = trip[i];
        if (!(c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}
