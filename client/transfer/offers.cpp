// File offers, requests and their answers; publishing; the file links.
#include "transfer/offers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/frontend.h"
#include "base/myrecord.h"
#include "base/chatslots.h"
#include "base/memtrip.h"
#include "base/packetfield.h"
#include "base/reports.h"
#include "base/boundedcopy.h"
#include "platform/platform.h"
#include "common/datagram.h"
#include "common/numtext.h"
#include "rooms/lists.h"
#include "rooms/roomlog.h"
#include "transfer/filetext.h"
#include "transfer/offertable.h"
#include "transfer/report.h"
#include "transfer/resume.h"
#include "transfer/hash.h"
#include "transfer/transfer_ui.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transport/packet.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const long kMaxFileSize = 0x7FFFFFFFL;  // sizes travel as 32-bit signed numbers

std::string Pad5(long v) {
    char b[16];
    std::snprintf(b, sizeof b, "%05ld", v);
    return b;
}

// The socket of slot `slot` of room `roomNo`, if a member is there.
plat::Socket SlotSocket(const RoomNode* room, long slot) {
    if (!room || slot < 0 || slot >= RoomSlotLimit(room)) return 0;
    const MemberSlot& m = room->members[slot];
    if (!m.user || !CULIsLive(m.user)) return 0;
    return m.sock;
}

bool SendEnc(plat::Socket sock, const char* type, const std::string& body, const char* title) {
    if (SendEncryptedPacket(sock, type, body.data(), (int)body.size()) < 0) {
        ReportShort(title, plat::SockError());
        return false;
    }
    return true;
}

}  // namespace

std::string IncompletePath(const char* name) {
    return std::string(g_my.cDataDir) + "\\download\\_Incomplete_" + name;
}

std::string HashMarkerPath(const char* hash) { return std::string(g_my.cDataDir) + "\\hash\\" + hash; }

// ---------------------------------------------------------------------------
// Publishing
// ---------------------------------------------------------------------------

int SendFileStrings(std::int32_t roomNo, const char* record) {
    RoomNode* room = FindRoom(roomNo);
    if (!room) return 0;
    int others = std::atoi(room->curuser) - 1;
    int limit = RoomSlotLimit(room);
    int sent = 0;
    for (int i = 0; i < limit && sent < others; ++i) {
        MemberSlot& m = room->members[i];
        if (!m.user || !CULIsLive(m.user)) continue;
        // Room number, slot, name, then the file record, each field ended by
        // "\n": the record ends in its own "\n", so the body ends in "\n\n".
        char head[96];
        std::snprintf(head, sizeof head, "%s\n%s\n%s\n", m.cRIDb, room->cUID, g_my.name);
        SendEnc(m.sock, "15", std::string(head) + record + "\n", "SendFileStrings()エラー");
        ++sent;
    }
    return sent;
}

bool PublishFileInRoom(std::int32_t roomNo, const char* path, const std::string& hash) {
    long long size = plat::FileSize(path);
    if (size <= 0 || plat::DirExists(path)) {
        Msg("フォルダや0Byteのファイルは送信できません", "エラー", QMB_ICONWARNING);
        return false;
    }
    if (size > kMaxFileSize) {
        Msg("2GB以上のファイルは公開できません。", "エラー", QMB_ICONWARNING);
        return false;
    }
    RoomNode* room = FindRoom(roomNo);
    if (!room || room->bUnOpen) return false;
    std::string name = FileNameOfPath(path);
    std::int32_t fid = MyFileInsertFront(name.c_str(), path, (std::uint32_t)size, roomNo,
                                         hash.empty() ? nullptr : hash.c_str());
    if (fid < 0) return false;
    char record[400];
    std::snprintf(record, sizeof record, "%s\n%ld\n%s\n", name.c_str(), (long)size,
                  Pad5(fid).c_str());
    SendFileStrings(roomNo, record);
    std::string text = OwnAnnouncement(g_my.name, name.c_str(), (std::uint32_t)size, Pad5(fid).c_str());
    long line = LogNoticeWithLink(roomNo, text.c_str(), kLinkStopPublish, LOG_COLOUR_FILE, 5);
    Offer own;
    own.own = true;
    own.room = roomNo;
    own.lineId = line;
    own.publisher = g_my.name;
    char trip[32] = "";  // DecryptTrip writes 21 bytes
    DecryptTrip(trip);
    own.trip = trip;
    own.fileId = fid;
    own.fileName = name;
    own.size = (std::uint32_t)size;
    own.hash = hash;
    own.state = OFFER_PUBLISHED;
    AddOffer(own);
    return true;
}

void PublishFileFromWindow(std::int32_t roomNo, const char* path, bool ask) {
    if (!path || !*path) return;
    long long size = plat::FileSize(path);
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
        if (Msg(q, "確認", QMB_YESNO | QMB_ICONQUESTION) == QID_NO) return;
    }
    if (!g_my.fileRejume) {
        PublishFileInRoom(roomNo, path, "");
        return;
    }
    LogNotice(roomNo, "＞送信ファイルのハッシュ値を計算中．．．\r\n＞この処理は数分かかる場合があります。\r\n",
              LOG_COLOUR_FILE, 1);
    std::string p = path;
    HashFileThread(p, [roomNo, p](const std::string& hash) {
        // The room may have been left meanwhile: then nothing is published.
        if (!ChatSlotOfRoom(roomNo)) return;
        if (hash.empty()) {
            LogNotice(roomNo, "＞ハッシュ値の計算失敗\r\n＞ファイルを送信できません。\r\n", LOG_COLOUR_FILE, 1);
            return;
        }
        LogNotice(roomNo, "＞ハッシュ値の計算完了\r\n", LOG_COLOUR_FILE, 0);
        PublishFileInRoom(roomNo, p.c_str(), hash);
    });
}

namespace {
void ResumeIfPaused(int offerId);
}

// ---------------------------------------------------------------------------
// "15": an offer
// ---------------------------------------------------------------------------

bool RecvFileStrings(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char roomNo[15], slot[15], name[32], file[256], size[64], fid[15];
    const char* tag = "RecvFileStrings()";
    if (!Field(r, roomNo, tag, 1) || !Field(r, slot, tag, 2) || !Field(r, name, tag, 3) ||
        !Field(r, file, tag, 4) || !Field(r, size, tag, 5) || !Field(r, fid, tag, 6))
        return false;
    long slotNo = 0, sizeValue = 0, fileId = 0;
    if (!numtext::ParseRange(slot, 0, 99, &slotNo) || !numtext::ParseRange(fid, 0, 32767, &fileId) ||
        !numtext::ParseRange(size, 1, kMaxFileSize, &sizeValue))
        return false;
    // Only the member of that room in that slot offers files in it.
    RoomNode* room = FindRoom(std::atoi(roomNo));
    if (!room || room->bUnOpen || SlotSocket(room, slotNo) != sock) return false;
    CULNode* c = FindCUL(sock);
    if (!c) return false;
    const std::int32_t here = std::atoi(room->cRID);
    std::string safe = DownloadName(file);
    std::string text = OfferAnnouncement(name, safe.c_str(), (std::uint32_t)sizeValue,
                                         Pad5(slotNo).c_str(), Pad5(fileId).c_str());
    long line = LogNoticeWithLink(here, text.c_str(), kLinkDownload, LOG_COLOUR_FILE, 6);
    Offer o;
    o.room = here;
    o.lineId = line;
    o.slot = slotNo;
    o.publisher = name;
    o.trip = c->trip;
    o.ip = c->ip;
    o.fileId = (std::int32_t)fileId;
    o.fileName = safe;
    o.size = (std::uint32_t)sizeValue;
    o.state = OFFER_OFFERED;
    ResumeIfPaused(AddOffer(o));
    return false;
}

// ---------------------------------------------------------------------------
// The links and the offer commands
// ---------------------------------------------------------------------------

namespace {

// The socket of the offer's publisher, if it is still in the offer's slot
// (a member who left may have been replaced there by another).
plat::Socket PublisherSocket(const Offer& o, RoomNode* room) {
    plat::Socket s = SlotSocket(room, o.slot);
    if (!s) return 0;
    CULNode* c = FindCUL(s);
    if (!c || o.ip != c->ip || o.trip != c->trip) return 0;
    return s;
}

void SetLink(const Offer& o, const char* link, const char* wordBefore) {
    if (g_frontend && o.lineId > 0) g_frontend->RoomLinkChanged(o.room, o.lineId, link, wordBefore);
}

// A download click: the request "16" to the publisher. The progress line's
// notice on success; "＞受信失敗" when the publisher is gone.
bool StartDownload(Offer* o, std::string* why) {
    RoomNode* room = FindRoom(o->room);
    if (!room || room->bUnOpen) {
        *why = "ルームから退室しています。";
        return false;
    }
    plat::Socket peer = PublisherSocket(*o, room);
    std::int32_t peerRoom = peer ? std::atoi(room->members[o->slot].cRIDb) : 0;
    std::int32_t tfid = InsertRecvFNode(o->publisher.c_str(), o->room, peerRoom, o->fileId, peer, o->id);
    if (tfid < 0) {
        Msg("エラー：InsertRecvFNode()が失敗しました。", "エラー");
        *why = "メモリが足りません。";
        return false;
    }
    if (!peer) {
        LogNotice(o->room, "＞受信失敗\r\n", LOG_COLOUR_FILE, 0);
        DeleteFNodeFromTFID(tfid);
        *why = "公開した人がルームにいません。";
        return false;
    }
    char body[160];
    std::snprintf(body, sizeof body, "%s\n%s\n%s\n%d\n%d\n%s", room->members[o->slot].cRIDb,
                  Pad5(o->fileId).c_str(), room->cUID, (int)tfid, (int)o->room, g_my.name);
    SendEnc(peer, "16", body, "SendFileRequest()エラー");
    char start[600];
    std::snprintf(start, sizeof start, "＞受信開始\r\n　From : %s\r\n　File : %s\r\n　□□□□□□□□□□ 00000kB/s\r\n",
                  o->publisher.c_str(), o->fileName.c_str());
    long line = LogNotice(o->room, start, LOG_COLOUR_FILE, 3);
    {
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(tfid)) n->nChatPos = line > 0 ? line : 0;
    }
    o->tfid = tfid;
    SetOfferState(o, OFFER_FETCHING);
    o->tfid = tfid;
    return true;
}

bool StopOffersDownload(Offer* o) {
    if (o->state == OFFER_PAUSED) {
        // The user gives up waiting: the incomplete file stays.
        ClearPausedDownloadOfHash(o->hash);
        SetOfferState(o, OFFER_STOPPED);
        return true;
    }
    if (o->state != OFFER_FETCHING) return false;
    StopDownload(o->tfid);
    SetLink(*o, kLinkStopped, nullptr);
    SetOfferState(o, OFFER_STOPPED);
    return true;
}

bool Unpublish(Offer* o) {
    if (!o->own || o->state != OFFER_PUBLISHED) return false;
    StopSendsOfFile(o->fileId);
    DeleteMyFile(o->fileId);
    SetLink(*o, kLinkStopped, nullptr);
    SetOfferState(o, OFFER_UNPUBLISHED);
    return true;
}

bool Fetch(Offer* o, std::string* why) {
    if (o->own || o->state == OFFER_FETCHING || o->state == OFFER_ROOM_LEFT) return false;
    if (!StartDownload(o, why)) {
        SetOfferState(o, OFFER_FAILED, why->c_str());
        return false;
    }
    SetLink(*o, kLinkStopDownload, "ダウンロード中止");
    return true;
}

// A new offer of the content a paused download waits for (same publisher,
// name and size): it is requested by itself; its answer must name the same
// content (RecvFileRequestResponse checks the hash).
void ResumeIfPaused(int offerId) {
    Offer* o = FindOffer(offerId);
    if (!o || o->own) return;
    const PausedDownload* p = ResumeForOffer(o->trip, o->fileName, o->size);
    if (!p) return;
    const std::string hash = p->hash;
    o->expectHash = hash;
    char text[800];
    std::snprintf(text, sizeof text, "＞中断したダウンロードを再開します。\r\n　From : %s\r\n　File : %s\r\n",
                  o->publisher.c_str(), o->fileName.c_str());
    LogNotice(o->room, text, LOG_COLOUR_FILE, 2);
    std::string why;
    if (!Fetch(o, &why)) ResumeAttemptFailed(hash);
}

}  // namespace

void FileLinkClicked(std::int32_t roomNo, long lineId) {
    Offer* o = FindOfferByLine(roomNo, lineId);
    if (!o) return;
    std::string why;
    if (o->own) Unpublish(o);
    else if (o->state == OFFER_FETCHING) StopOffersDownload(o);
    else if (o->state != OFFER_STOPPED) Fetch(o, &why);
}

OfferCommandResult FetchOffer(int offerId, std::string* why) {
    Offer* o = FindOffer(offerId);
    if (!o || o->own) return OFFER_NOT_FOUND;
    if (o->state == OFFER_ROOM_LEFT) return OFFER_ROOM_GONE;
    if (o->state == OFFER_FETCHING) return OFFER_BUSY;
    o->expectHash.clear();  // the user's own fetch takes whatever is offered
    std::string reason;
    bool ok = Fetch(o, &reason);
    if (why) *why = reason;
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

void TransfersOfRoomEnd(std::int32_t roomNo) {
    StopTransfersOfRoom(roomNo);
    DeleteMyFilesOfRoom(roomNo);
    OffersOfRoomEnd(roomNo);
}

// ---------------------------------------------------------------------------
// "16": a request
// ---------------------------------------------------------------------------

bool RecvFileRequest(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char roomNo[15], fid[15], slot[15], tfid[15], peerRoom[15], name[32];
    const char* tag = "RecvFileRequest()";
    if (!Field(r, roomNo, tag, 1) || !Field(r, fid, tag, 2) || !Field(r, slot, tag, 3) ||
        !Field(r, tfid, tag, 4) || !Field(r, peerRoom, tag, 5) || !Field(r, name, tag, 6))
        return false;
    long fileId = 0, slotNo = 0, peerTfid = 0;
    if (!numtext::ParseRange(fid, 0, 32767, &fileId) || !numtext::ParseRange(slot, 0, 99, &slotNo) ||
        !numtext::ParseRange(tfid, 0, 32767, &peerTfid))
        return false;
    // The request must come from the member in that slot of that room.
    RoomNode* room = FindRoom(std::atoi(roomNo));
    if (!room || room->bUnOpen || SlotSocket(room, slotNo) != sock) return false;
    CULNode* c = FindCUL(sock);
    if (!c) return false;

    // Only a file published in this very room is given out here.
    MyFileNode file;
    std::int32_t result = -2;
    SendInfo info;
    if (RetMyFile(fileId, &file) && file.nRID == std::atoi(room->cRID))
        result = InsertSendFNode(std::atoi(peerRoom), name, std::atoi(room->cRID), fileId, peerTfid,
                                 c->ip, sock, &info);
    char out[512];
    if (result < 0)
        std::snprintf(out, sizeof out, "NO\n%s\n%s\n", peerRoom, tfid);
    else
        std::snprintf(out, sizeof out, "OK\n%s\n%ld\n%d\n%d\n%s\n%s\n", info.cName, (long)info.dwFSize,
                      (int)info.nTFIDa, (int)info.nTFIDb, AddressToTell(c->ip).tcpPortFile, info.cHash);
    SendEnc(sock, "17", out, "RecvFileRequest()エラー");
    return false;
}

// ---------------------------------------------------------------------------
// "17": the answer
// ---------------------------------------------------------------------------

bool RecvFileRequestResponse(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char word[8];
    if (!Field(r, word, "RecvFileRequestResponse()", 1)) return false;
    if (std::strcmp(word, "NO") == 0) {
        char roomNo[15], tfid[15];
        if (!Field(r, roomNo, "RecvFileRequestResponse()", 2) || !Field(r, tfid, "RecvFileRequestResponse()", 3))
            return false;
        long id = -1;
        if (!numtext::ParseRange(tfid, 0, 32767, &id)) return false;
        std::int32_t room = 0;
        int offerId = 0;
        {
            Guard lk(FileListsLock());
            FNode* n = RetNodeFromTFID((std::int32_t)id);
            // Only the connection the request went out on answers for it.
            if (!n || !FNodeCameOn(n, sock) || n->SOCKET || !n->bRecv) return false;
            room = n->nRIDa;
            offerId = n->offerId;
            DeleteFNodeFromTFID((std::int32_t)id);
        }
        // The lock is released before anything is shown.
        LogNotice(room, "＞受信失敗\r\n", LOG_COLOUR_FILE, 0);
        DownloadOfOfferEnded(offerId, (int)id, XFER_FAILED, "公開した人が送信を断りました（公開終了など）。");
        return false;
    }
    char name[256], size[64], peerTfid[15], tfid[15], port[10], hash[65];
    const char* tag = "RecvFileRequestResponse()";
    if (!Field(r, name, tag, 4) || !Field(r, size, tag, 5) || !Field(r, peerTfid, tag, 6) ||
        !Field(r, tfid, tag, 7) || !Field(r, port, tag, 8) || !Field(r, hash, tag, 9))
        return false;
    long sizeValue = 0, peer = 0, own = 0;
    if (!numtext::ParseRange(size, 1, kMaxFileSize, &sizeValue) ||
        !numtext::ParseRange(peerTfid, 0, 32767, &peer) || !numtext::ParseRange(tfid, 0, 32767, &own) ||
        !numtext::Port(port))
        return false;
    {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromTFID(own);
        if (!n || !FNodeCameOn(n, sock) || n->SOCKET || !n->bRecv) return false;
    }
    CULNode* c = FindCUL(sock);
    if (!c) return false;
    // A request that resumes a paused download takes only that content.
    int offerId = 0;
    {
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(own)) offerId = n->offerId;
    }
    Offer* o = FindOffer(offerId);
    if (o && !o->expectHash.empty() && HashOrNone(hash) != o->expectHash) {
        const std::string expected = o->expectHash;
        DeleteFNodeFromTFID(own);
        LogNotice(o->room, "＞再開できません（別の内容のファイルです）。\r\n", LOG_COLOUR_FILE, 0);
        DownloadOfOfferEnded(offerId, (int)own, XFER_FAILED, "中断したファイルとは別の内容です。");
        ResumeAttemptFailed(expected);
        return false;
    }
    char ip[41];
    CopyField(ip, c->ip);
    OpenDownload(ip, port, (std::uint32_t)sizeValue, (std::int32_t)own, name, (std::int32_t)peer, hash);
    return false;
}

bool OpenDownload(const char* ip, const char* port, std::uint32_t size, std::int32_t tfid,
                  const char* peerName, std::int32_t peerTfid, const char* peerHash) {
    const std::string name = DownloadName(peerName);
    const std::string hash = HashOrNone(peerHash);
    std::int32_t room = ROOM_NONE;
    int offerId = 0;
    char peer[32] = "";
    {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromTFID(tfid);
        if (!n) return false;
        room = n->nRIDa;
        offerId = n->offerId;
        CopyField(peer, n->cPeerName);
    }
    // The download ends before it began: the entry goes (the lock is not held
    // by the caller), the room's notice when there is one (`noticeHead`, the
    // first line of "＞受信失敗　..."), the offer and the front-end learn why,
    // and a resumed request waits again.
    auto refuse = [&](const char* noticeHead, const char* reason) {
        if (Offer* o = FindOffer(offerId))
            if (!o->expectHash.empty()) ResumeAttemptFailed(o->expectHash);
        DeleteFNodeFromTFID(tfid);
        if (noticeHead) {
            char text[800];
            std::snprintf(text, sizeof text, "%s\r\n　From : %s\r\n　File : %s\r\n", noticeHead, peer, name.c_str());
            LogNotice(room, text, LOG_COLOUR_FILE, 2);
        }
        DownloadOfOfferEnded(offerId, tfid, XFER_FAILED, reason);
        ReportDownloadRefused(tfid, offerId, room, name.c_str(), peer, size, reason);
        return false;
    };
    // Two downloads never write one incomplete file.
    if (DownloadInProgress(name.c_str(), hash.c_str(), tfid))
        return refuse("＞受信失敗　同じファイルを受信中です。", "同じ名前か同じ内容のファイルを受信中です。");
    plat::Socket fs = MyConnectFile(ip, port);
    if (fs == 0) {
        Msg("MyConnectFile()が失敗しました。", "エラー");
        return refuse(nullptr, "公開した人に接続できませんでした。");
    }
    std::string failure;
    if (!RecvFileSideAddInfo(ip, port, size, tfid, name.c_str(), peerTfid, fs, hash.c_str(), &failure)) {
        // No entry any more: the connection has nothing to serve.
        plat::CloseSocket(fs);
        return false;
    }
    if (!failure.empty()) {
        // The file cannot be written: the transfer ends here, with the reason.
        // The entry goes before its socket is closed.
        DeleteFNodeFromTFID(tfid);
        plat::CloseSocket(fs);
        Msg(failure.c_str(), "エラー", QMB_ICONWARNING);
        return refuse("＞受信失敗　ファイルを作れませんでした。", "受信するファイルを作れませんでした。");
    }
    // A room's download of content with a hash is listed to resume should it
    // stop short (also when this program is killed).
    if (Offer* o = FindOffer(offerId)) {
        o->hash = hash;
        if (hash != "no hash") PausedDownloadStarted(o->trip, o->publisher, hash, name, size, -1);
    }
    return true;
}

bool RecvFileSideAddInfo(const char* ip, const char* port, std::uint32_t size, std::int32_t tfid,
                         const char* name, std::int32_t peerTfid, plat::Socket sock,
                         const char* hash, std::string* failure) {
    Guard lk(FileListsLock());
    FNode* n = RetNodeFromTFID(tfid);
    if (!n) return false;
    CopyField(n->cName, name, 255);
    CopyField(n->cIP, ip, 40);
    CopyField(n->cFport, port, 9);
    CopyField(n->cHash, hash, 64);
    n->dwFSize = size;
    n->nTFIDb = peerTfid;
    n->SOCKET = sock;
    const std::string incomplete = IncompletePath(n->cName);
    n->incomplete = incomplete;
    const char* form = "エラー発生：RecvFileSideAddInfo()1\r\nファイルがオープンできませんでした。エラーコード： %ld";
    if (std::strcmp(n->cHash, "no hash") != 0) {
        const std::string marker = HashMarkerPath(n->cHash);
        if (!plat::FileExists(marker.c_str())) {
            n->fpHash = plat::OpenFile(marker.c_str(), "w");
            n->fpData = plat::OpenFile(incomplete.c_str(), "wb");
            form = "エラー発生：RecvFileSideAddInfo()2\r\nファイルがオープンできませんでした。エラーコード： %ld";
        } else {
            n->fpHash = plat::OpenFile(marker.c_str(), "r");
            // A marker that cannot be opened leaves the data file unopened:
            // the open failure is told below.
            if (n->fpHash) n->fpData = plat::OpenFile(incomplete.c_str(), "ab");
            long long held = plat::FileSize(incomplete.c_str());
            // What is held already is kept only when it is not more than the file.
            n->dwRSize = held > 0 && held <= (long long)size ? (std::uint32_t)held : 0;
            if (held > (long long)size && n->fpData) {
                std::fclose(n->fpData);
                n->fpData = plat::OpenFile(incomplete.c_str(), "wb");
            }
            form = "エラー発生：RecvFileSideAddInfo()3\r\nファイルがオープンできませんでした。エラーコード： %ld";
        }
    } else {
        n->fpData = plat::OpenFile(incomplete.c_str(), "wb");
    }
    if (!n->fpData) {
        // Told by the caller once the lock is released.
        char text[200];
        std::snprintf(text, sizeof text, form, plat::LastError());
        if (failure) *failure = text;
        else TellStdout(text);
    }
    return true;
}
