// The viewer of the mailbox: the text of a message, its action button and
// what the button does.
#include "messages/mailview.h"
#include "messages/purposes.h"

#include <cstdio>
#include <cstring>

#include "base/frontend.h"
#include "common/numtext.h"
#include "messages/mailpackets.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transport/sockets.h"

// No separator is added after the name, trip or date cells, so each line break comes from the line
// ending that the cells carry themselves; the trip test in MailActionOf matches "システム\r\n", ending
// included.
std::string MailViewerText(const MailRow& r) {
    return "名前 :\t" + r.name + "トリップ :\t" + r.trip + "日付 :\t" + r.date + "添付ファイル名 :  " +
           r.file + "\n" + "メッセージ : " + "\n" + r.text;
}

MailAction MailActionOf(const MailRow& row) {
    MailAction a;
    a.done = false;
    // compare returns nonzero when the trip is shorter than the prefix, so only a trip starting
    // with "システム\r\n" makes a friend request.
    if (row.trip.compare(0, std::strlen("システム\r\n"), "システム\r\n") == 0) {
        a.kind = MAIL_ACTION_FRIEND;
        a.done = GetDownloadMailInfo(row.number.c_str());
        a.label = a.done ? "実行済み" : "フレンド登録を許可する";
    } else if (row.file == "\r\n" || row.file.empty()) {
        a.kind = MAIL_ACTION_NONE;
        a.label = "ファイルを受信する";
    } else {
        a.kind = MAIL_ACTION_FILE;
        a.done = GetDownloadMailInfo(row.number.c_str());
        a.label = a.done ? "実行済み" : "ファイルを受信する";
    }
    return a;
}

// Action data is "FRIEND;ip;port" for a friend request, or "size;id;ip;port" for an attachment,
// with the size shown in the question.
bool RunMailAction(const char* number, const char* fileName, const char* action) {
    std::vector<std::string> parts;
    std::string act = action ? action : "";
    while (!act.empty() && (act.back() == '\n' || act.back() == '\r')) act.pop_back();
    size_t start = 0;
    // Even an empty action yields one empty part, so parts[0] always exists.
    for (;;) {
        size_t semi = act.find(';', start);
        parts.push_back(act.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    std::string num = number ? number : "";
    std::string file = fileName ? fileName : "";
    while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) file.pop_back();
    bool isFriend = parts[0] == "FRIEND";
    std::string ip, port, fid;
    // With too few fields ip stays empty, so the address check below fails and shows the error.
    if (isFriend && parts.size() >= 3) {
        ip = parts[1];
        port = parts[2];
    } else if (!isFriend && parts.size() >= 4) {
        // The ID is cut to 14 characters and then has to parse within 0..32767.
        fid = parts[1].substr(0, 14);
        ip = parts[2];
        port = parts[3];
    }
    long fileId = 0;
    if (!IsAddressText(ip) || !numtext::Port(port.c_str()) ||
        (!isFriend && !numtext::ParseRange(fid.c_str(), 0, 32767, &fileId))) {
        Msg("このメッセージの送信元の情報が読めません。\r\nメールファイルが壊れている可能性があります。", "エラー",
            QMB_ICONWARNING);
        return false;
    }
    if (!isFriend) {
        char q[1200];
        std::snprintf(q, sizeof q, "次のファイルを受信しますか？\n\n<ファイル名>\n%s\n<ファイルサイズ>\n%s\n",
                      file.c_str(), parts[0].c_str());
        if (Msg(q, "確認", QMB_YESNO) != QID_YES) return false;
    }
    // The message is marked before the connection is tried, so it stays marked when MyConnect
    // fails.
    SetMailData(num.c_str());
    plat::Socket s = MyConnect(ip.c_str(), port.c_str());
    if (s == 0) return false;
    AddCUL(port.c_str(), ip.c_str(), s, isFriend ? CUL_FRIEND_REQUEST : CUL_SIMPLE_MESSAGE_FILE);
    // SetPendingNumber accepts only a type-4 entry, so it must follow AddCUL.
    if (!isFriend) SetPendingNumber(s, (std::int32_t)fileId);
    return true;
}
