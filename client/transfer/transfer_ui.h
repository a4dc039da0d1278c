// What the front-ends call for file transfers: publishing a file in a room
// and the file links of the chat log.
#pragma once

#include <cstdint>
#include <string>

// The chat window's "ファイルを公開する" (`ask`: the confirmation first) or a
// file dropped on it (no question): refuses folders, empty files and files of
// 2 GiB or more with their message; with resumable sending on, the hash is
// computed on a worker first (notices in the room say so); then the file is
// published (offers to every member, the own announcement).
void PublishFileFromWindow(std::int32_t roomNo, const char* path, bool ask);

// A click on the file link of line `lineId` (RoomLine's id) in room
// `roomNo`'s log: the offer announced there is fetched (the link becomes the
// stop link), its download stopped, or, for the user's own publication, no
// longer published; the changed link comes back as Frontend::RoomLinkChanged.
void FileLinkClicked(std::int32_t roomNo, long lineId);

// The same acts named by the offer's number (Frontend::OfferShown), for the
// console's commands.
enum OfferCommandResult {
    OFFER_ACTED = 0,       // done (a fetch: the request is on its way)
    OFFER_NOT_FOUND = 1,   // no such offer of that kind
    OFFER_ROOM_GONE = 2,   // its room was left
    OFFER_BUSY = 3,        // a fetch of an offer already being fetched
    OFFER_IDLE = 4,        // a stop of an offer with no running download, or
                           // unpublishing a file no longer published
    OFFER_FAILED_NOW = 5,  // a fetch that could not even be asked for (`why`)
};
OfferCommandResult FetchOffer(int offerId, std::string* why);
OfferCommandResult StopOfferDownload(int offerId);
OfferCommandResult UnpublishOffer(int offerId);

// The room left (called first when leaving): its transfers stop and its
// published files are withdrawn.
void TransfersOfRoomEnd(std::int32_t roomNo);
