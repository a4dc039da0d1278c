// The offer table: every file offer shown in a room's log (a member's "15",
// or this user's own publication), numbered in the order they appear. The
// links of the log, the console's commands and the transfers that fetch an
// offer all name it by its number, never by text read back from the log.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/frontend.h"  // OfferState, OfferInfo

struct Offer {
    int id = 0;             // 1, 2, ...; never reused during the run
    bool own = false;       // this user's own publication
    std::int32_t room = 0;  // the room's number here
    long lineId = -1;       // its announcement's line in the room's log
    long slot = -1;         // the publisher's slot in the room (members' offers)
    std::string publisher, trip, ip;
    std::int32_t fileId = 0;  // the publisher's file ID (unique only per publisher)
    std::string fileName;   // as it is saved here (a safe name)
    std::uint32_t size = 0;
    std::string hash;       // known once a request was answered; "" before
    // A fetch that resumes a paused download: the content it must be.
    std::string expectHash;
    OfferState state = OFFER_OFFERED;
    int tfid = -1;          // the running download, -1 for none
    std::string reason;     // why the last fetch failed
};

// Adds an offer and tells the front-end (OfferShown); its number.
int AddOffer(const Offer& offer);
// The offer with number `id`, or nullptr (valid until the next call here).
Offer* FindOffer(int id);
// The offer whose announcement is line `lineId` of room `roomNo`, or nullptr.
Offer* FindOfferByLine(std::int32_t roomNo, long lineId);
// The offer fetched by download `tfid`, or nullptr.
Offer* FindOfferOfTransfer(int tfid);
// Sets the offer's state (and reason) and tells the front-end (OfferChanged).
void SetOfferState(Offer* offer, OfferState state, const char* reason = "");
// The download `tfid` of offer `offerId` ended with `outcome`: the offer's
// state follows, and its line offers the download again (a download the user
// stopped, or one that is not the offer's latest, changes nothing).
// `paused`: it stopped short and waits to resume (OFFER_PAUSED).
void DownloadOfOfferEnded(int offerId, int tfid, TransferOutcome outcome, const char* reason,
                          bool paused = false);
// Room `roomNo` was left: its offers can no longer be used.
void OffersOfRoomEnd(std::int32_t roomNo);
// Empties the table (shutdown, tests).
void FreeAllOffers();
