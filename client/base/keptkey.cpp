// Keys kept while their text stays the same.
#include "base/keptkey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cstring>

RSA* ParsePrivateKey(const char* pem, size_t len) {
    BIO* bio = BIO_new_mem_buf(pem, (int)len);
    RSA* key = bio ? PEM_read_bio_RSAPrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

RSA* KeepKey(KeptKey* kept, const char* pem, size_t len) {
    // A kept key is reused only when the new text has the same length and the same bytes. Any
    // difference means a new parse.
    if (kept->key && kept->text.size() == len && std::memcmp(kept->text.data(), pem, len) == 0)
        return kept->key;
    // The old key is freed and its text wiped before parsing, so when the parse fails nothing
    // stays kept.
    ForgetKey(kept);
    kept->key = ParsePrivateKey(pem, len);
    if (kept->key) kept->text.assign(pem, len);
    return kept->key;
}

void ForgetKey(KeptKey* kept) {
    if (kept->key) RSA_free(kept->key);
    kept->key = nullptr;
    // The text is wiped before it is cleared, because clear() alone would leave the PEM bytes in
    // the buffer.
    if (!kept->text.empty()) OPENSSL_cleanse(&kept->text[0], kept->text.size());
    kept->text.clear();
}
