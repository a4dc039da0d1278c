// The trip-key file "trip": the trip key encrypted with Blowfish-CBC under a
// fixed key, zero IV, last block zero-padded. No header.
#include "identity/tripkey.h"

#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "base/frontend.h"
#include "base/myrecord.h"
#include "platform/platform.h"

namespace {

const char kTripFileKey[] = "x4rtm9qe2wlz7ncb";  // 16 bytes
const int kMaxTripFile = 255;                     // a longer file is refused

void TripFilePath(char* out, size_t size) {
    std::snprintf(out, size, "%s\\trip", g_my.cDataDir);
}

void FileKey(BF_KEY* key) {
    BF_set_key(key, 16, reinterpret_cast<const unsigned char*>(kTripFileKey));
}

}  // namespace

void SaveTripKey() {
    char path[300];
    TripFilePath(path, sizeof(path));

    size_t len = strnlen(g_my.tripPass, sizeof(g_my.tripPass));
    if (!g_my.savePass || len <= 4) {
        plat::RemoveFile(path);  // a missing file is no error
        return;
    }

    unsigned char plain[1500];
    unsigned char cipher[1500];
    std::memset(plain, 0, sizeof(plain));
    std::memcpy(plain, g_my.tripPass, len);
    int outLen = static_cast<int>((len + 7) / 8 * 8);

    BF_KEY key;
    FileKey(&key);
    unsigned char iv[8] = {0};
    BF_cbc_encrypt(plain, cipher, outLen, &key, iv, BF_ENCRYPT);
    OPENSSL_cleanse(plain, sizeof(plain));
    OPENSSL_cleanse(&key, sizeof(key));

    FILE* f = plat::OpenFile(path, "wb");
    if (!f) {
        char text[200];
        std::snprintf(text, sizeof(text), "エラー発生：SaveTripKey()\r\nエラーコード %ld\r\n",
                      plat::LastError());
        Msg(text, "エラー", QMB_OK | QMB_ICONWARNING);
        return;
    }
    size_t written = std::fwrite(cipher, 1, static_cast<size_t>(outLen), f);
    bool closed = std::fclose(f) == 0;
    if (written != static_cast<size_t>(outLen) || !closed) Msg("", "", QMB_OK);
}

bool LoadTripKey() {
    char path[300];
    TripFilePath(path, sizeof(path));
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;

    // Up to 255 bytes; a file that fills them all is refused.
    unsigned char data[kMaxTripFile + 1];
    std::memset(data, 0, sizeof(data));
    size_t got = std::fread(data, 1, kMaxTripFile, f);
    std::fclose(f);

    bool ok = got < static_cast<size_t>(kMaxTripFile);
    size_t len = ok ? got : 0;
    // Only whole blocks can be decrypted; a cut-off tail is ignored.
    size_t blocks = len / 8 * 8;

    unsigned char plain[sizeof(data)];
    std::memset(plain, 0, sizeof(plain));
    if (blocks > 0) {
        BF_KEY key;
        FileKey(&key);
        unsigned char iv[8] = {0};
        BF_cbc_encrypt(data, plain, static_cast<long>(blocks), &key, iv, BF_DECRYPT);
        OPENSSL_cleanse(&key, sizeof(key));
    }
    // The zero padding ends the string; the key keeps at most 17 bytes and
    // always its terminator.
    std::memset(g_my.tripPass, 0, sizeof(g_my.tripPass));
    std::memcpy(g_my.tripPass, plain, sizeof(g_my.tripPass) - 1);
    OPENSSL_cleanse(plain, sizeof(plain));
    OPENSSL_cleanse(data, sizeof(data));
    return ok;
}
