// File offers on a room's chat connections: publishing ("15" to every
// member), an offer shown with its download link, the request "16" and the
// publisher's answer "17".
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
#include "transfer/downloads.h"
#include "transfer/filetext.h"
#include "transfer/offertable.h"
#include "transfer/resume.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transport/packet.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;


// Zero-padded to at least five digits: 42 gives "00042". Numbers of six digits or more keep all
// their digits.
std::string Pad5(long v) {
    char b[16];
    std::snprintf(b, sizeof b, "%05ld", v);
    return b;
}

// The socket of slot `slot` of room `roomNo`, if a member is there.
plat::Socket SlotSocket(const RoomNode* room, long slot) {
    // 0 means "no socket": the slot is out of range, empty, or its user is not live.
    if (!room || slot < 0 || slot >= RoomSlotLimit(room)) return 0;
    const MemberSlot& m = room->members[slot];
    if (!m.user || !CULIsLive(m.user)) return 0;
    return m.sock;
}

bool SendEnc(plat::Socket sock, const char* type, const std::string& body, const char* title) {
    // A failed send is reported with `title` and the socket error. The return value lets callers
    // tell, though the calls here ignore it.
    if (SendEncryptedPacket(sock, type, body.data(), (int)body.size()) < 0) {
        ReportShort(title, plat::SockError());
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Publishing
// ---------------------------------------------------------------------------

int SendFileStrings(std::int32_t roomNo, const char* record) {
    // Sends "15" to each live member slot, counting sends against the room's user count less one.
    // For example, a curuser of "4" ends the loop after 3 sends, even if later slots are filled.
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
        // RecvFileStrings finds the room by the first field and checks by the second that the
        // packet came from the member in that slot.
        std::snprintf(head, sizeof head, "%s\n%s\n%s\n", m.cRIDb, room->cUID, g_my.name);
        // The record is "name\nsize\nID\n" and the extra "\n" closes it.
        SendEnc(m.sock, "15", std::string(head) + record + "\n", "SendFileStrings()エラー");
        ++sent;
    }
    return sent;
}

// The size checks run here too, because this is also called directly when no hash is wanted.
// Registering the file, sending "15", logging and recording the own offer follow in that order.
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
    // The file is registered first and its ID goes into the record; a negative ID means nothing is
    // sent or logged.
    std::int32_t fid = MyFileInsertFront(name.c_str(), path, (std::uint32_t)size, roomNo,
                                         hash.empty() ? nullptr : hash.c_str());
    if (fid < 0) return false;
    char record[400];
    // For example, "a.txt\n1024\n00007\n" for file ID 7 of 1024 bytes.
    std::snprintf(record, sizeof record, "%s\n%ld\n%s\n", name.c_str(), (long)size,
                  Pad5(fid).c_str());
    SendFileStrings(roomNo, record);
    std::string text = OwnAnnouncement(g_my.name, name.c_str(), (std::uint32_t)size, Pad5(fid).c_str());
    // The log line's ID is kept in the offer so clicks on its link find it and SetOfferLink can
    // change the link later.
    long line = LogNoticeWithLink(roomNo, text.c_str(), kLinkStopPublish, LOG_COLOUR_FILE, 5);
    Offer own;
    own.own = true;
    own.room = roomNo;
    own.lineId = line;
    own.publisher = g_my.name;
    // 32 bytes leave room for the 21 that DecryptTrip writes.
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

// ---------------------------------------------------------------------------
// "16": asking for an offered file
// ---------------------------------------------------------------------------

namespace {

// The socket of the offer's publisher, if it is still in the offer's slot
// (a member who left may have been replaced there by another).
plat::Socket PublisherSocket(const Offer& o, RoomNode* room) {
    // The slot's socket counts only when that connection's IP and trip still match those recorded
    // with the offer.
    plat::Socket s = SlotSocket(room, o.slot);
    if (!s) return 0;
    CULNode* c = FindCUL(s);
    if (!c || o.ip != c->ip || o.trip != c->trip) return 0;
    return s;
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
    // The publisher's room number comes from its slot's cRIDb; it is 0 when the publisher is gone.
    std::int32_t peerRoom = peer ? std::atoi(room->members[o->slot].cRIDb) : 0;
    // The receive node is made before the publisher check, so that a missing publisher deletes it
    // again below.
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
    // The body holds the publisher's room number, the file ID in five digits, our slot (cUID), our
    // transfer ID, our room number and our name. RecvFileRequest reads them back in this order.
    std::snprintf(body, sizeof body, "%s\n%s\n%s\n%d\n%d\n%s", room->members[o->slot].cRIDb,
                  Pad5(o->fileId).c_str(), room->cUID, (int)tfid, (int)o->room, g_my.name);
    SendEnc(peer, "16", body, "SendFileRequest()エラー");
    char start[600];
    std::snprintf(start, sizeof start, "＞受信開始\r\n　From : %s\r\n　File : %s\r\n　□□□□□□□□□□ 00000kB/s\r\n",
                  o->publisher.c_str(), o->fileName.c_str());
    // The progress line's ID is stored in the transfer node under the lists lock. A non-positive
    // ID is stored as 0.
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

}  // namespace

// Nothing changes without a front-end, or for an offer that has no log line (a line ID of 0 or
// less).
void SetOfferLink(const Offer& o, const char* link, const char* wordBefore) {
    if (g_frontend && o.lineId > 0) g_frontend->RoomLinkChanged(o.room, o.lineId, link, wordBefore);
}

bool RequestOfferDownload(Offer* o, std::string* why) {
    // These cases return false without touching `why` or the offer's state.
    if (o->own || o->state == OFFER_FETCHING || o->state == OFFER_ROOM_LEFT) return false;
    if (!StartDownload(o, why)) {
        SetOfferState(o, OFFER_FAILED, why->c_str());
        return false;
    }
    SetOfferLink(*o, kLinkStopDownload, "ダウンロード中止");
    return true;
}

namespace {

// A new offer of the content a paused download waits for (same publisher,
// name and size): it is requested by itself; its answer must name the same
// content (RecvFileRequestResponse checks the hash).
void ResumeIfPaused(int offerId) {
    // A paused download with the same trip, name and size makes this offer request itself, bound
    // to the paused hash. A failed request is handed back with ResumeAttemptFailed.
    Offer* o = FindOffer(offerId);
    if (!o || o->own) return;
    const PausedDownload* p = ResumeForOffer(o->trip, o->fileName, o->size);
    if (!p) return;
    // A local copy of the hash is kept for ResumeAttemptFailed after the request.
    const std::string hash = p->hash;
    o->expectHash = hash;
    char text[800];
    std::snprintf(text, sizeof text, "＞中断したダウンロードを再開します。\r\n　From : %s\r\n　File : %s\r\n",
                  o->publisher.c_str(), o->fileName.c_str());
    LogNotice(o->room, text, LOG_COLOUR_FILE, 2);
    std::string why;
    if (!RequestOfferDownload(o, &why)) ResumeAttemptFailed(hash);
}

}  // namespace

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
    // The slot must be in 0..99, the file ID in 0..32767 and the size in 1..kMaxFileSize. Any
    // value outside drops the offer.
    if (!numtext::ParseRange(slot, 0, 99, &slotNo) || !numtext::ParseRange(fid, 0, 32767, &fileId) ||
        !numtext::ParseRange(size, 1, kMaxFileSize, &sizeValue))
        return false;
    // Only the member of that room in that slot offers files in it.
    RoomNode* room = FindRoom(std::atoi(roomNo));
    // The socket must be the one in the named slot, so a member cannot offer files in another
    // member's name.
    if (!room || room->bUnOpen || SlotSocket(room, slotNo) != sock) return false;
    CULNode* c = FindCUL(sock);
    if (!c) return false;
    // The offer and its log line belong to our own number for the room (cRID), not to the number
    // the sender used.
    const std::int32_t here = std::atoi(room->cRID);
    // The peer's name is reduced before it is shown, so the log, the offer and the saved file all
    // use the same safe name.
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
    // AddOffer's returned ID is passed on, so a paused download waiting for this content resumes
    // at once.
    ResumeIfPaused(AddOffer(o));
    return false;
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
    // -2 stays when the file is unknown or was published in another room, and the answer is then
    // "NO".
    std::int32_t result = -2;
    SendInfo info;
    if (RetMyFile(fileId, &file) && file.nRID == std::atoi(room->cRID))
        result = InsertSendFNode(std::atoi(peerRoom), name, std::atoi(room->cRID), fileId, peerTfid,
                                 c->ip, sock, &info);
    char out[512];
    // "NO" echoes the requester's room number and transfer ID so it can find its node. "OK" adds
    // the name, size, both transfer IDs, our file port and the hash.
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
            // The room and offer ID are read before the node is deleted, both under the lock.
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
        // The same checks as for "NO"; the lock is then released before FindCUL.
        if (!n || !FNodeCameOn(n, sock) || n->SOCKET || !n->bRecv) return false;
    }
    CULNode* c = FindCUL(sock);
    if (!c) return false;
    // A request that resumes a paused download takes only that content.
    int offerId = 0;
    {
        // The node is looked up again because the lock was released in between; if it is gone,
        // offerId stays 0 and no offer is found.
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(own)) offerId = n->offerId;
    }
    Offer* o = FindOffer(offerId);
    // HashOrNone lowers the peer's hash, so an upper-case answer still matches. A text that is not
    // a hash compares as the "no hash" value.
    if (o && !o->expectHash.empty() && HashOrNone(hash) != o->expectHash) {
        // The expected hash is kept in a local for ResumeAttemptFailed, which runs after the node
        // is deleted and the download's end is reported.
        const std::string expected = o->expectHash;
        DeleteFNodeFromTFID(own);
        LogNotice(o->room, "＞再開できません（別の内容のファイルです）。\r\n", LOG_COLOUR_FILE, 0);
        DownloadOfOfferEnded(offerId, (int)own, XFER_FAILED, "中断したファイルとは別の内容です。");
        ResumeAttemptFailed(expected);
        return false;
    }
    char ip[41];
    // The IP is copied into a bounded 41-byte buffer for OpenDownload.
    CopyField(ip, c->ip);
    // The download connects to the publisher's file port with our transfer ID, the publisher's
    // transfer ID, the size and the announced hash.
    OpenDownload(ip, port, (std::uint32_t)sizeValue, (std::int32_t)own, name, (std::int32_t)peer, hash);
    return false;
}

