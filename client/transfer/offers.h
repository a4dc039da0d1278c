// File offers and requests on the chat connections of a room: publishing
// ("15" to every member), the request "16" when a member clicks the download
// link, and the answer "17" (which opens the download, transfer/downloads.h).
//
// Packet handlers have the dispatch-table form: `body` holds `bodyLen` bytes
// and a NUL after them; the result is true when the connection is gone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// Publishes the file at `path` in room `roomNo` with `hash` (64 digits, or
// empty for none): the published-file entry, "15" to every member, the own
// announcement. False (after its message) when the file cannot be published.
bool PublishFileInRoom(std::int32_t roomNo, const char* path, const std::string& hash);
// Sends "15" with the file record to every member of room `roomNo`; the count.
int SendFileStrings(std::int32_t roomNo, const char* record);

// "15": an offer; shows the announcement with its download link.
bool RecvFileStrings(const char* body, int bodyLen, plat::Socket sock);
// "16": a request for a published file; answers "17".
bool RecvFileRequest(const char* body, int bodyLen, plat::Socket sock);
// "17": the publisher's answer; on OK connects to its file port.
bool RecvFileRequestResponse(const char* body, int bodyLen, plat::Socket sock);

// An offer's download link (and the word before it) now reads `link`.
struct Offer;
void SetOfferLink(const Offer& o, const char* link, const char* wordBefore);
// Asks the publisher of offer `o` for its file ("16"): the receiving entry,
// the notice with the progress line, the stop link. False with `why` when
// the room was left or the publisher is gone (the offer is then FAILED).
bool RequestOfferDownload(Offer* o, std::string* why);
