// Opening a download once its publisher said yes: the entry completed, the
// incomplete file in download/ (appended to when a download of the same
// content was interrupted), the connection to the publisher's file port.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// Completes a receiving entry once the answer arrived: the peer's address,
// file port, size, name, transfer ID, the file connection and the hash; opens
// the incomplete file in download/ (appending to it when the hash marker in
// hash/ says a download of the same content was interrupted). False when the
// transfer ID is unknown. When the incomplete file cannot be opened the
// message is put in `failure` (when given; else told on the standard output)
// for the caller to show once it released the lock.
bool RecvFileSideAddInfo(const char* ip, const char* port, std::uint32_t size, std::int32_t tfid,
                         const char* name, std::int32_t peerTfid, plat::Socket sock,
                         const char* hash, std::string* failure = nullptr);

// An OK answer for the receiving entry `tfid` ("17", or "32" of an
// attachment): the name the peer sent made safe and short enough, refused
// when another download writes the same incomplete file or the same content,
// the connection to the peer's file port, RecvFileSideAddInfo. Every failure
// removes the entry and is told (the room's log, the offer, the front-end).
// True when the connection is on its way.
bool OpenDownload(const char* ip, const char* port, std::uint32_t size, std::int32_t tfid,
                  const char* peerName, std::int32_t peerTfid, const char* peerHash);

// The paths of a download: the incomplete file, the hash marker.
std::string IncompletePath(const char* name);
std::string HashMarkerPath(const char* hash);
