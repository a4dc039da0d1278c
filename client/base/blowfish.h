// Blowfish helpers (CBC, zero IV per call, zero padding to a multiple of 8)
// and the random bytes of keys.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>

// Fills `key` with a schedule from 117 random non-zero bytes (key length 126),
// or, when `text` is non-empty, from the text with its own length.
// `rawOut` (optional, 117 bytes) receives the random key bytes.
void MakeBlowfishKey(BF_KEY* key, const char* text, unsigned char* rawOut = nullptr);
// Fills `out` (len bytes) with random bytes none of which is zero.
void RandomNonZero(unsigned char* out, size_t len);
// Encrypts/decrypts `len` bytes (<= 1500). Returns the output length (len
// rounded up to a multiple of 8); `out` must hold that many bytes.
int BlowfishEncrypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out);
int BlowfishDecrypt(const BF_KEY* key, const unsigned char* in, int len, unsigned char* out);
