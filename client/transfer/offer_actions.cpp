// What the user does with files in a room, from a chat window or the
// console: publishing a file, the links of the offers in the log and the
// offer commands, leaving a room's transfers behind.
#include "transfer/transfer_ui.h"

#include <cstdio>
#include <string>

#include "base/frontend.h"
#include "base/chatslots.h"
#include "base/myrecord.h"
#include "rooms/roomlog.h"
#include "transfer/filetext.h"
#include "transfer/hash.h"
#include "transfer/offers.h"
#include "transfer/offertable.h"
#include "transfer/resume.h"
#include "transfer/transfers.h"

// The size checks and the question come first. Without the fileRejume setting the file is
// published with no hash at once. With it, the hash is computed on a worker and publishing happens
// in the callback on the main thread.
void PublishFileFromWindow(std::int32_t roomNo, const char* path, bool ask) {
    if (!path || !*path) return;
    long long size = plat::FileSize(path);
    // A negative size (FileSize failed) and an empty file both end up here.
    if (size <= 0 || plat::DirExists(path)) {
        Msg("フォルダや0Byteのファイルは送信できません", "エラー", QMB_ICONWARNING);
        return;
    }
    if (size > kMaxFileSize) {
        Msg("2GB以上のファイルは公開できません。", "エラー", QMB_ICONWARNING);
        return;
    }
    if (ask) {
        char q[1400];
        std::snprintf(q, sizeof q,
                      "次のファイルをこのチャットルームで公開します。よろしいですか？\r\n\r\n<ファイル名>\r\n   %s\r\n\r\n<ファイルサイズ>\r\n   %s Byte\r\n",
                      FileNameOfPath(path).c_str(), CommaNumber((std::uint64_t)size).c_str());
        // Only an explicit No cancels; any other answer goes on.
        if (Msg(q, "確認", QMB_YESNO | QMB_ICONQUESTION) == QID_NO) return;
    }
    if (!g_my.fileRejume) {
        PublishFileInRoom(roomNo, path, "");
        return;
    }
    LogNotice(roomNo, "＞送信ファイルのハッシュ値を計算中．．．\r\n＞この処理は数分かかる場合があります。\r\n",
              LOG_COLOUR_FILE, 1);
    // The path is copied so that the callback, which runs later, owns its own text rather than the
    // caller's pointer.
    std::string p = path;
    HashFileThread(p, [roomNo, p](const std::string& hash) {
        // The room may have been left meanwhile: then nothing is published.
        if (!ChatSlotOfRoom(roomNo)) return;
        // An empty hash is HashFileThread's sign that the file could not be read.
        if (hash.empty()) {
            LogNotice(roomNo, "＞ハッシュ値の計算失敗\r\n＞ファイルを送信できません。\r\n", LOG_COLOUR_FILE, 1);
            return;
        }
        LogNotice(roomNo, "＞ハッシュ値の計算完了\r\n", LOG_COLOUR_FILE, 0);
        PublishFileInRoom(roomNo, p.c_str(), hash);
    });
}

namespace {

// A paused download is dropped while its incomplete file stays, and its link is left as it was. A
// running one is stopped and its link becomes kLinkStopped. Any other state changes nothing and
// gives false.
bool StopOffersDownload(Offer* o) {
    if (o->state == OFFER_PAUSED) {
        // The user gives up waiting: the incomplete file stays.
        ClearPausedDownloadOfHash(o->hash);
        SetOfferState(o, OFFER_STOPPED);
        return true;
    }
    if (o->state != OFFER_FETCHING) return false;
    StopDownload(o->tfid);
    SetOfferLink(*o, kLinkStopped, nullptr);
    SetOfferState(o, OFFER_STOPPED);
    return true;
}

bool Unpublish(Offer* o) {
    if (!o->own || o->state != OFFER_PUBLISHED) return false;
    StopSendsOfFile(o->fileId);
    DeleteMyFile(o->fileId);
    SetOfferLink(*o, kLinkStopped, nullptr);
    SetOfferState(o, OFFER_UNPUBLISHED);
    return true;
}

}  // namespace

// A click on an own offer unpublishes it. On a running download it stops it; on a stopped offer it
// does nothing; otherwise it requests the file. The reason for a failure is not used here.
void FileLinkClicked(std::int32_t roomNo, long lineId) {
    Offer* o = FindOfferByLine(roomNo, lineId);
    if (!o) return;
    std::string why;
    if (o->own) Unpublish(o);
    else if (o->state == OFFER_FETCHING) StopOffersDownload(o);
    else if (o->state != OFFER_STOPPED) RequestOfferDownload(o, &why);
}

OfferCommandResult FetchOffer(int offerId, std::string* why) {
    Offer* o = FindOffer(offerId);
    if (!o || o->own) return OFFER_NOT_FOUND;
    if (o->state == OFFER_ROOM_LEFT) return OFFER_ROOM_GONE;
    if (o->state == OFFER_FETCHING) return OFFER_BUSY;
    // With no expected hash, RecvFileRequestResponse skips its same-content check, so a resume
    // target becomes an ordinary fetch.
    o->expectHash.clear();  // the user's own fetch takes whatever is offered
    std::string reason;
    bool ok = RequestOfferDownload(o, &reason);
    if (why) *why = reason;
    // OFFER_FAILED_NOW carries the reason in `why`; the offer itself is already marked
    // OFFER_FAILED by RequestOfferDownload.
    return ok ? OFFER_ACTED : OFFER_FAILED_NOW;
}

OfferCommandResult StopOfferDownload(int offerId) {
    Offer* o = FindOffer(offerId);
    if (!o || o->own) return OFFER_NOT_FOUND;
    if (o->state == OFFER_ROOM_LEFT) return OFFER_ROOM_GONE;
    return StopOffersDownload(o) ? OFFER_ACTED : OFFER_IDLE;
}

OfferCommandResult UnpublishOffer(int offerId) {
    Offer* o = FindOffer(offerId);
    if (!o || !o->own) return OFFER_NOT_FOUND;
    if (o->state == OFFER_ROOM_LEFT) return OFFER_ROOM_GONE;
    return Unpublish(o) ? OFFER_ACTED : OFFER_IDLE;
}

// Running transfers are stopped first, then the room's published files are deleted, and only then
// are the offers themselves ended.
void TransfersOfRoomEnd(std::int32_t roomNo) {
    StopTransfersOfRoom(roomNo);
    DeleteMyFilesOfRoom(roomNo);
    OffersOfRoomEnd(roomNo);
}

