// File offers, requests and their answers; publishing; the file links.
#include "transfer/offers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/frontend.h"
#include "base/global.h"
#include "common/datagram.h"
#include "common/numtext.h"
#include "rooms/lists.h"
#include "rooms/roomlog.h"
#include "transfer/filetext.h"
#include "transfer/hash.h"
#include "transfer/transfer_ui.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transport/filenodes.h"
#include "transport/packet.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const long kMaxFileSize = 0x7FFFFFFFL;  // sizes travel as 32-bit signed numbers

// Reads the next field into `out`; a missing field shows the long report with
// `tag` and its number and drops the packet.
template <size_t N>
bool Field(DatagramReader& r, char (&out)[N], const char* tag, int n) {
    if (r.Next(out, N)) return true;
    char msg[80];
    std::snprintf(msg, sizeof msg, "%s %d", tag, n);
    REPORT_LONG(msg);
    return false;
}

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
        char head[96];
        std::snprintf(head, sizeof head, "%s\n%s\n%s\n", m.cRIDb, room->cUID, g_my.name);
        SendEnc(m.sock, "15", std::string(head) + record, "SendFileStrings()エラー");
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
    LogNoticeWithLink(roomNo, text.c_str(), kLinkStopPublish, LOG_COLOUR_FILE, 5);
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
    std::string safe = SafeFileName(file);
    std::string text = OfferAnnouncement(name, safe.c_str(), (std::uint32_t)sizeValue,
                                         Pad5(slotNo).c_str(), Pad5(fileId).c_str());
    LogNoticeWithLink(std::atoi(room->cRID), text.c_str(), kLinkDownload, LOG_COLOUR_FILE, 6);
    return false;
}

// ---------------------------------------------------------------------------
// The links
// ---------------------------------------------------------------------------

namespace {

// A download click: the request "16" to the publisher. The progress line's
// notice on success; "＞受信失敗" when the publisher is gone.
bool StartDownload(std::int32_t roomNo, const AnnouncementRead& a) {
    RoomNode* room = FindRoom(roomNo);
    if (!room || room->bUnOpen) return false;
    long slot = std::atol(a.slot.c_str());
    long fileId = std::atol(a.fileId.c_str());
    plat::Socket peer = SlotSocket(room, slot);
    std::int32_t peerRoom = peer ? std::atoi(room->members[slot].cRIDb) : 0;
    std::int32_t tfid = InsertRecvFNode(a.publisher.c_str(), roomNo, peerRoom, fileId, peer);
    if (tfid < 0) {
        Msg("エラー：InsertRecvFNode()が失敗しました。", "エラー");
        return false;
    }
    if (!peer) {
        LogNotice(roomNo, "＞受信失敗\r\n", LOG_COLOUR_FILE, 0);
        DeleteFNodeFromTFID(tfid);
        return false;
    }
    char body[160];
    std::snprintf(body, sizeof body, "%s\n%s\n%s\n%d\n%d\n%s", room->members[slot].cRIDb,
                  a.fileId.c_str(), room->cUID, (int)tfid, (int)roomNo, g_my.name);
    SendEnc(peer, "16", body, "SendFileRequest()エラー");
    char start[600];
    std::snprintf(start, sizeof start, "＞受信開始\r\n　From : %s\r\n　File : %s\r\n　□□□□□□□□□□ 00000kB/s\r\n",
                  a.publisher.c_str(), a.fileName.c_str());
    long line = LogNotice(roomNo, start, LOG_COLOUR_FILE, 3);
    Guard lk(FileListsLock());
    if (FNode* n = RetNodeFromTFID(tfid)) n->nChatPos = line > 0 ? line : 0;
    return true;
}

}  // namespace

void FileLinkClicked(std::int32_t roomNo, long lineId, const char* text) {
    AnnouncementRead a;
    if (ReadAnnouncement(text, kLinkDownload, &a)) {
        if (StartDownload(roomNo, a) && g_frontend)
            g_frontend->RoomLinkChanged(roomNo, lineId, kLinkStopDownload, "ダウンロード中止");
        return;
    }
    if (ReadAnnouncement(text, kLinkStopDownload, &a)) {
        StopFirstDownloadOfFile(std::atoi(a.fileId.c_str()));
        if (g_frontend) g_frontend->RoomLinkChanged(roomNo, lineId, kLinkStopped, nullptr);
        return;
    }
    if (ReadAnnouncement(text, kLinkStopPublish, &a)) {
        std::int32_t fid = std::atoi(a.fileId.c_str());
        StopSendsOfFile(fid);
        DeleteMyFile(fid);
        if (g_frontend) g_frontend->RoomLinkChanged(roomNo, lineId, kLinkStopped, nullptr);
    }
}

void TransfersOfRoomEnd(std::int32_t roomNo) {
    StopTransfersOfRoom(roomNo);
    DeleteMyFilesOfRoom(roomNo);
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
        std::int32_t id = std::atoi(tfid);
        {
            Guard lk(FileListsLock());
            FNode* n = RetNodeFromTFID(id);
            // Only the connection the request went out on answers for it.
            if (!n || n->chatSock != sock || n->SOCKET || !n->bRecv) return false;
            std::int32_t room = n->nRIDa;
            DeleteFNodeFromTFID(id);
            LogNotice(room, "＞受信失敗\r\n", LOG_COLOUR_FILE, 0);
        }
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
        if (!n || n->chatSock != sock || n->SOCKET || !n->bRecv) return false;
    }
    CULNode* c = FindCUL(sock);
    if (!c) return false;
    char ip[41];
    CopyField(ip, c->ip);
    plat::Socket fs = MyConnectFile(ip, port);
    if (fs == 0) {
        Msg("MyConnectFile()が失敗しました。", "エラー");
        return false;
    }
    std::string safe = SafeFileName(name);
    std::string h = HashOrNone(hash);
    RecvFileSideAddInfo(ip, port, (std::uint32_t)sizeValue, own, safe.c_str(), peer, fs, h.c_str());
    return false;
}

bool RecvFileSideAddInfo(const char* ip, const char* port, std::uint32_t size, std::int32_t tfid,
                         const char* name, std::int32_t peerTfid, plat::Socket sock,
                         const char* hash) {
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
    const char* failure = "エラー発生：RecvFileSideAddInfo()1\r\nファイルがオープンできませんでした。エラーコード： %ld";
    if (std::strcmp(n->cHash, "no hash") != 0) {
        const std::string marker = HashMarkerPath(n->cHash);
        if (!plat::FileExists(marker.c_str())) {
            n->fpHash = plat::OpenFile(marker.c_str(), "w");
            n->fpData = plat::OpenFile(incomplete.c_str(), "wb");
            failure = "エラー発生：RecvFileSideAddInfo()2\r\nファイルがオープンできませんでした。エラーコード： %ld";
        } else {
            n->fpHash = plat::OpenFile(marker.c_str(), "r");
            if (!n->fpHash) return false;
            n->fpData = plat::OpenFile(incomplete.c_str(), "ab");
            long long held = plat::FileSize(incomplete.c_str());
            // What is held already is kept only when it is not more than the file.
            n->dwRSize = held > 0 && held <= (long long)size ? (std::uint32_t)held : 0;
            if (held > (long long)size && n->fpData) {
                std::fclose(n->fpData);
                n->fpData = plat::OpenFile(incomplete.c_str(), "wb");
            }
            failure = "エラー発生：RecvFileSideAddInfo()3\r\nファイルがオープンできませんでした。エラーコード： %ld";
        }
    } else {
        n->fpData = plat::OpenFile(incomplete.c_str(), "wb");
    }
    if (!n->fpData) {
        char text[200];
        std::snprintf(text, sizeof text, failure, plat::LastError());
        Msg(text, "エラー", QMB_ICONWARNING);
    }
    return true;
}
