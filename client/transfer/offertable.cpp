// The offer table.
#include "transfer/offertable.h"

#include <vector>

#include "transfer/filetext.h"

namespace {

// Pointers returned by the Find functions point into this vector, so the push_back in AddOffer or
// the clear in FreeAllOffers can leave them dangling.
std::vector<Offer> g_offers;
// Numbering starts at 1 and only FreeAllOffers resets it, so 0 never names an offer and
// FindOffer(0) returns nullptr.
int g_nextOffer = 1;

// The string fields point into the offer's own strings, so the OfferInfo is only good while that
// entry is unchanged and still in the table.
OfferInfo InfoOf(const Offer& o) {
    OfferInfo i;
    i.offerId = o.id;
    i.own = o.own;
    i.room = o.room;
    i.lineId = o.lineId;
    i.publisher = o.publisher.c_str();
    i.trip = o.trip.c_str();
    i.fileName = o.fileName.c_str();
    i.size = o.size;
    i.fileId = o.fileId;
    i.state = o.state;
    i.tfid = o.tfid;
    i.reason = o.reason.c_str();
    return i;
}

}  // namespace

// Any id in `offer` is replaced by the next number.
int AddOffer(const Offer& offer) {
    Offer o = offer;
    o.id = g_nextOffer++;
    g_offers.push_back(o);
    if (g_frontend) g_frontend->OfferShown(InfoOf(o));
    return o.id;
}

Offer* FindOffer(int id) {
    for (Offer& o : g_offers)
        if (o.id == id) return &o;
    return nullptr;
}

Offer* FindOfferByLine(std::int32_t roomNo, long lineId) {
    // A lineId of 0 or less means no announcement line. Skipping left rooms means only an offer
    // still in use is found.
    if (lineId <= 0) return nullptr;
    for (Offer& o : g_offers)
        if (o.room == roomNo && o.lineId == lineId && o.state != OFFER_ROOM_LEFT) return &o;
    return nullptr;
}

Offer* FindOfferOfTransfer(int tfid) {
    if (tfid < 0) return nullptr;
    for (Offer& o : g_offers)
        if (o.tfid == tfid && o.state == OFFER_FETCHING) return &o;
    return nullptr;
}

void SetOfferState(Offer* offer, OfferState state, const char* reason) {
    if (!offer) return;
    offer->state = state;
    offer->reason = reason ? reason : "";
    // Leaving OFFER_FETCHING clears tfid, so a later end report from that old download fails the
    // tfid check in DownloadOfOfferEnded.
    if (state != OFFER_FETCHING) offer->tfid = -1;
    if (g_frontend) g_frontend->OfferChanged(InfoOf(*offer));
}

void DownloadOfOfferEnded(int offerId, int tfid, TransferOutcome outcome, const char* reason, bool paused) {
    Offer* o = FindOffer(offerId);
    // A download the user stopped, or an older one replaced by a newer fetch, returns here without
    // changing anything.
    if (!o || o->state != OFFER_FETCHING || o->tfid != tfid) return;
    // XFER_DONE always gives OFFER_DONE, even with paused set. Any other outcome gives
    // OFFER_PAUSED when paused, otherwise STOPPED or FAILED.
    const OfferState st = outcome == XFER_DONE      ? OFFER_DONE
                          : paused                  ? OFFER_PAUSED
                          : outcome == XFER_STOPPED ? OFFER_STOPPED
                                                    : OFFER_FAILED;
    // The line no longer offers to stop what has ended: it offers the
    // download again.
    if (g_frontend && o->lineId > 0)
        g_frontend->RoomLinkChanged(o->room, o->lineId, kLinkDownload, "ダウンロード開始");
    SetOfferState(o, st, reason);
}

void OffersOfRoomEnd(std::int32_t roomNo) {
    for (Offer& o : g_offers) {
        // Offers that already left are skipped, so the front-end gets no repeated OfferChanged.
        if (o.room != roomNo || o.state == OFFER_ROOM_LEFT) continue;
        SetOfferState(&o, OFFER_ROOM_LEFT);
    }
}

void FreeAllOffers() {
    g_offers.clear();
    g_nextOffer = 1;
}
