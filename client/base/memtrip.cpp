// The trip in memory, kept encrypted under `memKey`.
#include "base/memtrip.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/blowfish.h"
#include "base/myrecord.h"

enum { TRIP_CHARS = 10, TRIP_OUT = 21 };

void SetMyTrip(const char* trip) {
    unsigned char plain[16] = {0};
    // At most 10 bytes are copied. A shorter trip is padded with zeros, and all 10 bytes are
    // encrypted.
    std::memcpy(plain, trip, strnlen(trip, TRIP_CHARS));
    g_my.encTripLen = BlowfishEncrypt(&g_my.memKey, plain, TRIP_CHARS, g_my.encTrip);
    OPENSSL_cleanse(plain, sizeof(plain));
}

void DecryptTrip(char* out) {
    std::memset(out, 0, TRIP_OUT);
    int len = g_my.encTripLen;
    // The length must be a positive multiple of 8 that fits encTrip; otherwise out stays empty.
    // This is the case before any SetMyTrip, when the global encTripLen is still zero.
    if (len <= 0 || len > static_cast<int>(sizeof(g_my.encTrip)) || len % 8) return;
    unsigned char plain[sizeof(g_my.encTrip) + 8] = {0};
    BlowfishDecrypt(&g_my.memKey, g_my.encTrip, len, plain);
    // Only the first 10 bytes are taken, which leaves out the padding of the last block.
    std::memcpy(out, plain, TRIP_CHARS);
    out[TRIP_CHARS] = 0;
    OPENSSL_cleanse(plain, sizeof(plain));
}
