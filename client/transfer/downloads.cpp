// Opening a download once its publisher said yes ("17", or "32" of an
// attachment): the name it is saved under, the connection to the
// publisher's file port, the incomplete file and its hash marker.
#include "transfer/downloads.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/frontend.h"
#include "base/boundedcopy.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "rooms/roomlog.h"
#include "transfer/filetext.h"
#include "transfer/offertable.h"
#include "transfer/report.h"
#include "transfer/resume.h"
#include "transfer/transfers.h"
#include "transport/sockets.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

std::string IncompletePath(const char* name) {
    return std::string(g_my.cDataDir) + "\\download\\_Incomplete_" + name;
}

std::string HashMarkerPath(const char* hash) { return std::string(g_my.cDataDir) + "\\hash\\" + hash; }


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
