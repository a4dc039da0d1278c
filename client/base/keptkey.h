// A private key parsed from its PEM text and kept while the text stays the
// same, so that a key used for every connection or check is parsed once
// (under OpenSSL 3 the parse costs several times the signature).
#pragma once

#include <openssl/rsa.h>

#include <cstddef>
#include <string>

struct KeptKey {
    RSA* key = nullptr;
    std::string text;  // the PEM text `key` was parsed from; wiped when forgotten
};

// Parses a PEM "RSA PRIVATE KEY" block of `len` bytes. nullptr when it does
// not parse; the caller frees the key with RSA_free.
RSA* ParsePrivateKey(const char* pem, size_t len);

// The key of `pem` (`len` bytes): the kept one when its text is the same,
// else parsed anew and kept in place of the old one. nullptr (and nothing
// kept) when it does not parse. The key stays owned by `kept`.
RSA* KeepKey(KeptKey* kept, const char* pem, size_t len);

// Frees the kept key and wipes its text.
void ForgetKey(KeptKey* kept);
