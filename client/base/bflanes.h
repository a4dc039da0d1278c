// Blowfish-CBC with a zero IV, as every encrypted packet uses it, with
// several blocks in flight at once. A Blowfish round waits on its S-box
// lookups; independent blocks interleaved keep the processor busy meanwhile:
// the blocks of one packet when decrypting (each plaintext block needs only
// its own ciphertext and the one before), and several packets side by side
// when encrypting (each packet starts its chain from a zero IV). The bytes
// are the same as OpenSSL's BF_cbc_encrypt with the same key schedule.
#pragma once

#include <openssl/blowfish.h>

// Decrypts `len` bytes (a multiple of 8) of `in` into `out` (which may be
// `in`).
void BfCbcDecrypt(const BF_KEY* key, const unsigned char* in, unsigned char* out, int len);
// Encrypts each of the `count` buffers `bufs[i]` of `lens[i]` bytes (a
// multiple of 8) in place, each from a zero IV.
void BfCbcEncryptEach(const BF_KEY* key, unsigned char* const* bufs, const int* lens, int count);
