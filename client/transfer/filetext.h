// Texts of file transfer: safe names for what peers send, hash texts, sizes
// with thousands separators, and the announcement of an offered file with the
// four character counts that let a click on its link read it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The file name of a path: the part after the last "\", "/" or ":", never
// splitting a double-byte character. A trail byte (0x5C of "ソ") is never a
// separator; a byte below 0x40 after a lead byte is not a trail byte, so
// "\x81/x" gives "x".
std::string FileNameOfPath(const char* path);

// A name from the network reduced to a bare file name that can only name a
// file inside our folders: no drive or folder part, no "..", no control
// characters or characters Windows forbids (written as "_"), no trailing dots
// or spaces, no reserved device name (CON, NUL, COM1 ... get a "_" in front);
// an empty result becomes "download". At most 255 bytes.
std::string SafeFileName(const char* name);

// The largest file that is offered or fetched: sizes travel as 32-bit signed
// numbers.
constexpr long kMaxFileSize = 0x7FFFFFFFL;

// The most bytes a file name may take after conversion to UTF-8 (Linux's
// limit) and to UTF-16 units (Windows'), both 255, less "_Incomplete_": the
// name a download is saved under, in either form, always fits.
enum : size_t { kDownloadNameMax = 255 - 12 };
// An upper bound of `sjisText`'s length in UTF-8 bytes (at least its length
// in UTF-16 units too).
size_t Utf8LengthBound(const std::string& sjisText);
// The name a download from a peer is saved under: SafeFileName, then, when
// "_Incomplete_" and it would be too long for the file system, the stem
// shortened (whole characters) keeping a short extension.
std::string DownloadName(const char* name);

// True for exactly 64 hexadecimal digits. A hash from the network that is not
// one is treated as "no hash".
bool IsHashText(const char* text);
// `text` as a hash (lower case) when it is one, else "no hash".
std::string HashOrNone(const char* text);

// 1234567 as "1,234,567".
std::string CommaNumber(std::uint64_t value);

// The links of the chat log (13 characters each).
extern const char kLinkDownload[];      // start a download
extern const char kLinkStopDownload[];  // stop it
extern const char kLinkStopPublish[];   // stop publishing a file
extern const char kLinkStopped[];       // what a used stop link becomes

// The announcement of a file offered by `publisher` (slot `slot`, file ID
// `fileId`, both five digits) as the receiver's chat log shows it.
std::string OfferAnnouncement(const char* publisher, const char* fileName, std::uint32_t size,
                              const char* slot5, const char* fileId5);
// The publisher's own announcement with its stop-publishing link.
std::string OwnAnnouncement(const char* name, const char* fileName, std::uint32_t size,
                            const char* fileId5);

// What a click on a link reads back from the log.
struct AnnouncementRead {
    std::string fileId;     // five digits
    std::string slot;       // five digits (download links)
    std::string fileName;   // download links
    std::string publisher;  // download links
};
// Reads the announcement around the link that ends `text` (the log's text up
// to and including the link; line breaks may be "\r\n", "\r" or "\n", each one
// character as the log counts). `kind` is the link (kLinkDownload,
// kLinkStopDownload or kLinkStopPublish). False when the text does not hold
// what that link needs.
bool ReadAnnouncement(const char* text, const char* kind, AnnouncementRead* out);
