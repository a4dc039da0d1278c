// Accounts: the registry "trip.txt" of the data directory, one folder per
// trip with its account file (the trip, the account's RSA public key block
// and private key block), and the readers of the key blocks.
#pragma once

#include <openssl/rsa.h>

#include <cstddef>
#include <ctime>

// 0 when the registry holds the trip, 1 when it does not, -1 when the
// registry cannot be opened (after its message).
int FindTrip(const char* trip);

// Opens the account of `trip`, creating it (folder, account file with a new
// key pair, registry entry) when the registry does not hold the trip; sets
// g_my.cQorFilePath and g_my.cAccountDir. 0 when the account is open, or when
// the registry's entry is broken (reported; the paths stay as they were); -1
// when a new account could not be created (reported; nothing is registered).
int SearchTripInFile(const char* trip);
// The same with the creation time given (the account file name is formed from
// it).
int SearchTripInFileAt(const char* trip, std::time_t now);

// The account file name for a creation time: "%d%d%d%d%d%d.qor" of the local
// year, month, day, hour, minute and second.
void AccountFileName(std::time_t t, char* out, size_t size);

// Appends the private key block (lines 7 to 21 of the account file) to `buf`
// (1024 zeroed bytes). True when the file had all 21 lines.
bool GetPriKeyFromQor(char* buf);
// Appends the account's own public key block (lines 2 to 6 of the account
// file) to `buf` of `size` bytes (at least 512). True when all five were read.
bool GetPubKeyFromQor(char* buf, size_t size);
// Appends the public key block of the friend with `trip` from the account's
// friend list "friend.qrf" to `buf` (512 zeroed bytes). True when the friend
// is listed and its five key lines were read.
bool GetPubKeyFromTrip(const char* trip, char* buf);

// The account's private key for signing. The key block is read from the
// account file on each call (a missing or short file is reported by
// GetPriKeyFromQor, as before), but parsed only when its text differs from
// the last one parsed. The key stays owned here: the caller does not free it.
// nullptr when the block cannot be read or parsed.
RSA* AccountPrivateKey();

// Parse a PEM key block held in memory ("RSA PRIVATE KEY" / "RSA PUBLIC KEY").
// nullptr when it cannot be parsed; the caller frees the key with RSA_free.
RSA* PriKeyFromText(const char* pem);
RSA* PubKeyFromText(const char* pem);

// A new 1024-bit key pair with exponent 65537 as its two PEM blocks.
bool MakeAccountKeyPair(char* pubPem, size_t pubSize, char* priPem, size_t priSize);
