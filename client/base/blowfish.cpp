// Blowfish helpers and the random bytes of keys.
#include "base/blowfish.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The key schedule uses 126 bytes of a 127-byte buffer, but only the first 117 are random; the
// rest stay zero from the memset.
enum { kMaxPlain = 1500, kRandomKeyBytes = 117, kKeyBuffer = 127, kKeyLength = 126 };

// For example, 13 rounds up to 16, 16 stays 16, and 0 stays 0.
int RoundUp8(int len) { return (len + 7) & ~7; }

// The platform source is tried first; OpenSSL is used only if it fails.
bool SystemRandom(unsigned char* out, size_t len) {
    if (plat::RandomBytes(out, len)) return true;
    return RAND_bytes(out, (int)len) == 1;
}

int Crypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out, int enc) {
    // Bad arguments return -1, and nothing is written.
    if (len < 0 || len > kMaxPlain || !key || (!in && len > 0) || !out) return -1;
    unsigned char buf[kMaxPlain + 8];
    // Zeroing the buffer gives the zero padding: the bytes from `len` up to the next multiple of 8
    // are encrypted as zeros.
    memset(buf, 0, sizeof buf);
    if (len > 0) memcpy(buf, in, (size_t)len);
    int outLen = RoundUp8(len);
    // BF_cbc_encrypt updates `iv`, so each call starts from a fresh zero IV.
    unsigned char iv[8] = {0};
    if (outLen > 0) BF_cbc_encrypt(buf, out, outLen, key, iv, enc);
    return outLen;
}

}  // namespace

void RandomNonZero(unsigned char* out, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char b = 0;
        while (b == 0) {
            // If both sources fail, rand() is used instead; a zero byte is always redrawn.
            if (!SystemRandom(&b, 1)) b = (unsigned char)(std::rand() % 256);
        }
        out[i] = b;
    }
}

void MakeBlowfishKey(BF_KEY* key, const char* text, unsigned char* rawOut) {
    if (text && *text) {
        BF_set_key(key, (int)strlen(text), reinterpret_cast<const unsigned char*>(text));
        return;
    }
    unsigned char buf[kKeyBuffer];
    memset(buf, 0, sizeof buf);
    RandomNonZero(buf, kRandomKeyBytes);
    // The 126 bytes include nine trailing zeros, but rawOut receives only the 117 random bytes.
    BF_set_key(key, kKeyLength, buf);
    if (rawOut) memcpy(rawOut, buf, kRandomKeyBytes);
    OPENSSL_cleanse(buf, sizeof buf);
}

int BlowfishEncrypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out) {
    return Crypt(key, in, len, out, BF_ENCRYPT);
}

int BlowfishDecrypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out) {
    return Crypt(key, in, len, out, BF_DECRYPT);
}
