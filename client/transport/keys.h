// Connection keys and the session-key exchange of a chat connection.
//
// Each running client has a throw-away RSA-1024 key pair ("conPubKey",
// "conPriKey" in the data directory, and their texts in g_my). The side that
// opened a connection sends its public key ("04"); the accepting side draws a
// random 117-byte session key, keys the connection with it, and answers "05"
// with the key encrypted under the received public key; the opening side
// decrypts it and keys the connection the same way.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>

#include "platform/platform.h"

enum { SESSION_KEY_LEN = 117, SESSION_KEY_BUF = 126 };

// Creates the pair and writes the files `priName` and `pubName` (names in the
// data directory). A failure is written to the error output and ends the
// process with exit code -1, since no connection can be keyed without it.
void CreateConnectionKeys(const char* priName, const char* pubName);

// Loads the texts of "conPriKey" and "conPubKey" (data directory) into the two
// buffers (at most 1023 characters each). A file that cannot be opened is
// reported and leaves its buffer empty. True when both were read.
bool CreateRSAKeyFromFileToBuf(char (&priBuf)[1024], char (&pubBuf)[1024]);

// Handlers of "04" (accepting side: the peer's public key) and "05" (opening
// side: the encrypted session key). `body` holds `bodyLen` bytes (and a NUL
// after them). True when the connection's entry is gone.
bool PACKET_04(const char* body, int bodyLen, plat::Socket sock);
bool PACKET_05(const char* body, int bodyLen, plat::Socket sock);

// The key-schedule forms of the two sides, exposed for tests: the accepting
// side keys from a 126-byte buffer holding the key bytes followed by zeros;
// the opening side keys from the decrypted bytes up to the first zero byte.
// Both fill `out`. `keyBytes` is the 117-byte session key.
void SessionScheduleAccepting(const unsigned char* keyBytes, BF_KEY* out);
void SessionScheduleOpening(const unsigned char* plain, int plainLen, BF_KEY* out);
