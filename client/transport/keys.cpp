// Connection keys and the session-key exchange ("04" / "05").
#include "transport/keys.h"

#include <openssl/bio.h>
#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/frontend.h"
#include "base/keptkey.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "platform/platform.h"
#include "transport/connections.h"
#include "transport/names.h"
#include "transport/packet.h"
#include "transport/sockets.h"

namespace {

// Joins the data directory and the file name with a backslash separator.
std::string DataPath(const char* name) {
    return std::string(g_my.cDataDir) + "\\" + name;
}

// The whole content of a file (at most `limit` bytes); false when it cannot
// be opened.
bool ReadAll(const std::string& path, std::string* out, size_t limit) {
    FILE* f = plat::OpenFile(path.c_str(), "r");
    if (!f) return false;
    out->clear();
    char buf[256];
    size_t n;
    while (out->size() < limit && (n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    if (out->size() > limit) out->resize(limit);
    return true;
}

// PEM text of a key, produced by `write` on a memory BIO.
template <typename Fn>
bool PemText(Fn write, std::string* out) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return false;
    bool ok = write(bio) == 1;
    if (ok) {
        char* data = nullptr;
        // BIO_get_mem_data points into the BIO's own memory, so the text is copied out before
        // BIO_free releases it.
        long len = BIO_get_mem_data(bio, &data);
        out->assign(data, (size_t)len);
    }
    BIO_free(bio);
    return ok;
}

[[noreturn]] void KeyFailure(const char* what) {
    // Reports the earliest error on OpenSSL's error queue, then ends the process.
    fprintf(stderr, "%s(%s)\n", what, ERR_error_string(ERR_get_error(), nullptr));
    exit(-1);
}

// 117 key bytes from the cryptographic random source, none of them zero.
bool DrawSessionKey(unsigned char* key) {
    if (!plat::RandomBytes(key, SESSION_KEY_LEN)) return false;
    // Zero bytes are drawn again one at a time. SessionScheduleOpening on the other side stops at
    // the first zero, so a zero inside the key would shorten the key it uses.
    for (int i = 0; i < SESSION_KEY_LEN; ++i) {
        while (key[i] == 0) {
            if (!plat::RandomBytes(&key[i], 1)) return false;
        }
    }
    return true;
}

// The own connection private key, parsed once and kept while its text stays
// the same. The text is g_my.ConPriKey (loaded with the pair); without it the
// file is read as it always was. Null after the failure was reported.
KeptKey g_ownKey;

RSA* OwnPrivateKey() {
    const size_t len = strnlen(g_my.ConPriKey, sizeof g_my.ConPriKey);
    // The text is used only when it is non-empty and has a terminator inside the buffer. A full
    // buffer with no NUL falls through to the file.
    if (len > 0 && len < sizeof g_my.ConPriKey) {
        if (RSA* key = KeepKey(&g_ownKey, g_my.ConPriKey, len)) return key;
    }
    // No text in memory (or one that does not parse): the file, every time.
    ForgetKey(&g_ownKey);
    std::string pem;
    if (!ReadAll(DataPath("conPriKey"), &pem, 8192)) {
        Msg("PACKET_05：(1)ファイルのオープンに失敗しました。", "エラー");
        return nullptr;
    }
    RSA* key = ParsePrivateKey(pem.data(), pem.size());
    // The PEM copy of the private key is wiped once it has been parsed.
    OPENSSL_cleanse(&pem[0], pem.size());
    if (!key) {
        Msg("PACKET_05：(2)PEM_read_RSAPrivateKey()が失敗しました。", "エラー");
        return nullptr;
    }
    g_ownKey.key = key;  // kept only until the next call
    return key;
}

}  // namespace

void SessionScheduleAccepting(const unsigned char* keyBytes, BF_KEY* out) {
    unsigned char buf[SESSION_KEY_BUF] = {0};
    // The 117 key bytes fill the start of the 126-byte buffer, and the last 9 bytes stay zero.
    // BF_set_key is given all 126 bytes, and the stack copy is wiped afterwards.
    memcpy(buf, keyBytes, SESSION_KEY_LEN);
    BF_set_key(out, SESSION_KEY_BUF, buf);
    OPENSSL_cleanse(buf, sizeof buf);
}

void SessionScheduleOpening(const unsigned char* plain, int plainLen, BF_KEY* out) {
    int len = 0;
    while (len < plainLen && plain[len] != 0) ++len;
    BF_set_key(out, len, plain);
}

void CreateConnectionKeys(const char* priName, const char* pubName) {
    FILE* pri = plat::OpenFile(DataPath(priName).c_str(), "w");
    // The public file is opened only after the private one opened. A failure of either one ends
    // the process before any key is generated.
    FILE* pub = pri ? plat::OpenFile(DataPath(pubName).c_str(), "w") : nullptr;
    if (!pri || !pub) {
        fprintf(stderr, "%s(%s)\n", "failed to fopen", strerror(errno));
        exit(-1);
    }
    // A 1024-bit key with public exponent 65537 (RSA_F4).
    RSA* rsa = RSA_generate_key(1024, RSA_F4, nullptr, nullptr);
    if (!rsa) KeyFailure("failed to RSA_generate_key");
    std::string pubText, priText;
    if (!PemText([&](BIO* b) { return PEM_write_bio_RSAPublicKey(b, rsa); }, &pubText) ||
        fwrite(pubText.data(), 1, pubText.size(), pub) != pubText.size())
        KeyFailure("failed to PEM_write_RSAPublicKey");
    if (!PemText([&](BIO* b) {
            return PEM_write_bio_RSAPrivateKey(b, rsa, nullptr, nullptr, 0, nullptr, nullptr);
        }, &priText) ||
        fwrite(priText.data(), 1, priText.size(), pri) != priText.size())
        KeyFailure("failed to PEM_write_RSAPrivateKey");
    // Only the private key's PEM text is wiped; the public text needs no wiping.
    OPENSSL_cleanse(&priText[0], priText.size());
    RSA_free(rsa);
    fclose(pri);
    fclose(pub);
}

bool CreateRSAKeyFromFileToBuf(char (&priBuf)[1024], char (&pubBuf)[1024]) {
    bool ok = true;
    const struct {
        const char* name;
        char* buf;
        const char* error;
    } files[2] = {
        {"conPriKey", priBuf, "エラー発生：CreateRSAKeyFromFileToBuf()1\r\nエラーコード %ld\r\n"},
        {"conPubKey", pubBuf, "エラー発生：CreateRSAKeyFromFileToBuf()2\r\nエラーコード %ld\r\n"},
    };
    // Both files are attempted even when the first fails. Each buffer is emptied before its file
    // is opened, so a failed file leaves its buffer empty.
    for (const auto& f : files) {
        f.buf[0] = '\0';
        FILE* fp = plat::OpenFile(DataPath(f.name).c_str(), "r");
        if (!fp) {
            char text[160];
            snprintf(text, sizeof text, f.error, plat::LastError());
            Msg(text, "エラー", QMB_ICONWARNING);
            ok = false;
            continue;
        }
        size_t used = 0;
        char line[256];
        while (fgets(line, sizeof line, fp)) {
            size_t n = strlen(line);
            // Copying is clipped so that the total never exceeds 1023 characters, which leaves
            // room for the terminator. Lines beyond that point are still read but dropped.
            if (n > 1023 - used) n = 1023 - used;
            memcpy(f.buf + used, line, n);
            used += n;
        }
        f.buf[used] = '\0';
        fclose(fp);
    }
    return ok;
}

bool PACKET_04(const char* body, int bodyLen, plat::Socket sock) {
    CULNode* node = FindCUL(sock);
    if (!node) return false;

    // The peer's key is read straight from the packet.
    BIO* bio = bodyLen > 0 ? BIO_new_mem_buf(body, bodyLen) : nullptr;
    RSA* peer = bio ? PEM_read_bio_RSAPublicKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!peer) {
        Msg("PACKET_04：(3)PEM_read_RSAPublicKey()が失敗しました。", "エラー", QMB_ICONWARNING);
        return false;
    }

    unsigned char key[SESSION_KEY_LEN];
    if (!DrawSessionKey(key)) {
        fprintf(stderr, "PACKET_04: no random bytes\n");
        RSA_free(peer);
        return false;
    }
    // The connection is keyed before the answer is built. A later failure here still leaves
    // hasSchedule set.
    SessionScheduleAccepting(key, &node->schedule);
    node->hasSchedule = true;

    // The answer must fit a plain packet; a key of any other size than the
    // peers use could not be answered.
    const int size = RSA_size(peer);
    unsigned char cipher[PACKET_MAX];
    int n = -1;
    // PKCS#1 v1.5 padding takes 11 bytes. A 1024-bit key gives RSA_size 128, which leaves 128 − 11
    // = 117 bytes of data: exactly SESSION_KEY_LEN. The ciphertext is RSA_size bytes long.
    if (size > 0 && size <= PLAIN_PAYLOAD_MAX - 2)
        n = RSA_public_encrypt(SESSION_KEY_LEN, key, cipher, peer, RSA_PKCS1_PADDING);
    OPENSSL_cleanse(key, sizeof key);
    RSA_free(peer);
    if (n < 0) {
        Msg("PACKET_04：(4)RSA_public_encrypt()が失敗しました。", "エラー");
        return false;
    }
    // When the send fails, the socket is closed and the entry deleted. The caller gets true
    // because the entry is gone.
    if (SendPlainPacket(sock, "05", cipher, n) < 0) {
        ReportShort("PACKET_04：(4)send()が失敗しました。", plat::SockError());
        GracefullyCloseSocket(sock);
        char label[64];
        DeleteCULNodeFromSock(sock, label, sizeof label);
        return true;
    }
    return false;
}

bool PACKET_05(const char* body, int bodyLen, plat::Socket sock) {
    // Uses the cached key, or the key file when no valid key text is in memory. When neither
    // yields a key, the failure has already been reported.
    RSA* own = OwnPrivateKey();
    if (!own) return false;
    const int size = RSA_size(own);
    unsigned char plain[PACKET_MAX];
    int n = -1;
    // Only the first RSA_size bytes of the body are decrypted, and any bytes after them are
    // ignored. A body shorter than RSA_size is rejected.
    if (size > 0 && bodyLen >= size)
        n = RSA_private_decrypt(size, (const unsigned char*)body, plain, own, RSA_PKCS1_PADDING);
    // A leading zero byte is rejected as well: SessionScheduleOpening would then key the
    // connection with length 0.
    if (n <= 0 || plain[0] == 0) {
        Msg("PACKET_05：(3)RSA_private_decrypt()が失敗しました。", "エラー");
        return false;
    }
    // The entry is looked up only after decryption. When it is gone, the plaintext is still wiped
    // and no "08" is sent.
    CULNode* node = FindCUL(sock);
    if (node) {
        SessionScheduleOpening(plain, n, &node->schedule);
        node->hasSchedule = true;
    }
    OPENSSL_cleanse(plain, sizeof plain);
    if (!node) return false;
    sendNameAndTrip(sock);
    return false;
}
