// What the front-ends call for file transfers: publishing a file in a room
// and the file links of the chat log.
#pragma once

#include <cstdint>

// The chat window's "ファイルを公開する" (`ask`: the confirmation first) or a
// file dropped on it (no question): refuses folders, empty files and files of
// 2 GiB or more with their message; with resumable sending on, the hash is
// computed on a worker first (notices in the room say so); then the file is
// published (offers to every member, the own announcement).
void PublishFileFromWindow(std::int32_t roomNo, const char* path, bool ask);

// A click on a file link in room `roomNo`'s log. `lineId` is the line that
// carries it (RoomLine's id); `text` is the log's text up to and including the
// link (at least the line itself; line breaks as one character, "\r", "\n" or
// "\r\n"). Starts a download (the link becomes the stop link), stops one, or
// stops publishing; the changed link comes back as Frontend::RoomLinkChanged.
void FileLinkClicked(std::int32_t roomNo, long lineId, const char* text);

// The room left (called first when leaving): its transfers stop and its
// published files are withdrawn.
void TransfersOfRoomEnd(std::int32_t roomNo);
