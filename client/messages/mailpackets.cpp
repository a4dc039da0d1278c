// Simple messages and their attachments: sending them, and the packets "30"
// (a message), "31" and "32" (the request of an attachment and its answer).
#include "messages/mailpackets.h"
#include "messages/purposes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/frontend.h"
#include "base/history.h"
#include "base/memtrip.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "common/numtext.h"
#include "common/sjis.h"
#include "messages/mailfile.h"
#include "messages/requests.h"
#include "platform/platform.h"
#include "transfer/engines.h"
#include "transfer/fileconns.h"
#include "transfer/filetext.h"
#include "transfer/hash.h"
#include "transfer/downloads.h"
#include "transfer/transfers.h"
#include "transport/chatconns.h"
#include "transport/connections.h"
#include "transport/packet.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Every "30" body must fit in this many bytes. MaxTextAfter measures the kind line, attachment
// lines, length line, text and final "\n" against it.
const int kMessageBodyMax = ENC_PAYLOAD_MAX - 2;  // a "30" body in one packet
// A received text is cut to this many bytes before it is stored.
const size_t kKeptText = 2000;                    // text bytes a received message keeps

// One field of a packet body up to its "\n", cut to `maxBytes`; empty fields
// count. False when the "\n" is missing.
struct FieldCursor {
    // The next unread byte; Next moves it past each "\n".
    const char* p;
    // One past the last byte of the body; no search goes beyond it.
    const char* end;
    // The whole field up to "\n" is consumed even when the stored copy is cut, so an overlong
    // field never shifts the fields after it.
    bool Next(std::string* out, size_t maxBytes) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
        if (!nl) return false;
        size_t len = (size_t)(nl - p);
        out->assign(p, sjis::CutLength(p, len, maxBytes));
        p = nl + 1;
        return true;
    }
};

// Always false, so `MissingField(...) || Drop(sock)` reports the handler and field number and then
// returns Drop's true. Used alone, as in RecvFileRequestSM, it leaves the connection open.
bool MissingField(const char* handler, int n) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "%s %d", handler, n);
    REPORT_LONG(tag);
    return false;
}

// Accepts 1 to 31 bytes of digits and commas, the form in which a size like "1,024" arrives.
bool IsSizeText(const std::string& s) {
    if (s.empty() || s.size() > 31) return false;
    for (char c : s)
        if (!(c >= '0' && c <= '9') && c != ',') return false;
    return true;
}

// Values below 10, negatives included, count as one digit; 2299 gives 4.
int Digits(long v) {
    int d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

// The most text bytes after a message's fixed part of `prefix` bytes: the
// body is prefix, length line, text and the final "\n".
int MaxTextAfter(int prefix) {
    // The total grows with t, so the last t that fits is the largest. With a prefix of 2 and a
    // limit of 100, t = 94 fills exactly 2 + 2 + 1 + 94 + 1 = 100 bytes.
    int best = 0;
    for (int t = 0; t <= kMessageBodyMax; ++t)
        if (prefix + Digits(t) + 1 + t + 1 <= kMessageBodyMax) best = t;
    return best;
}

std::string AttachmentGroup(const std::string& name, std::uint64_t size, std::int32_t fid,
                            const char* peerIp = nullptr) {
    char idText[16];
    std::snprintf(idText, sizeof idText, "%d", (int)fid);
    // Five lines, each ended by "\n": the name, the size with commas, the file ID, and the address
    // and TCP port that AddressToTell gives for `peerIp`. RecvSimpleMessage reads them as its
    // fields 4 to 8.
    return name + "\n" + CommaNumber(size) + "\n" + idText + "\n" + AddressToTell(peerIp).ip + "\n" + AddressToTell(peerIp).tcpPort + "\n";
}

// The socket named by a chooser line "%d: ..." and its address. False after
// the message.
bool RecipientAddress(const char* line, std::string* ip, std::string* port) {
    // The chooser line starts with the socket number. With no ':' or with non-digits before it,
    // the user is told to check the recipient.
    const char* colon = line ? std::strchr(line, ':') : nullptr;
    std::string sockText = colon ? std::string(line, (size_t)(colon - line)) : std::string();
    if (sockText.empty() || !numtext::IsDigits(sockText.c_str())) {
        Msg("ソケットの取得に失敗しました。\r\n送信相手を確認してください。", "エラー", QMB_ICONWARNING);
        return false;
    }
    plat::Socket sock = (plat::Socket)std::strtoull(sockText.c_str(), nullptr, 10);
    char ipBuf[41], portBuf[12];
    // The socket is looked up among the connected users. An unknown socket or an empty address is
    // refused.
    if (!CULAddress(sock, ipBuf, sizeof ipBuf, portBuf, sizeof portBuf) || !ipBuf[0]) {
        Msg("IP/PORTの取得に失敗しました。\r\n送信相手を確認してください。", "エラー", QMB_ICONWARNING);
        return false;
    }
    *ip = ipBuf;
    *port = portBuf;
    return true;
}

// Connects to (ip, port) for a message and leaves `message` as the
// connection's pending text.
bool QueueMessage(const std::string& ip, const std::string& port, const std::string& message) {
    plat::Socket s = MyConnect(ip.c_str(), port.c_str());
    // A zero socket means the connection could not be made, and nothing is registered.
    if (s == 0) return false;
    AddCUL(port.c_str(), ip.c_str(), s, CUL_SIMPLE_MESSAGE);
    // The text waits on the new connection until SendMessageFromSock sends it after the name
    // exchange.
    SetPendingText(s, message.c_str());
    return true;
}

void Finished(bool sent) {
    // Without a front-end the outcome is simply not passed on.
    if (g_frontend) g_frontend->MessageSendFinished(sent);
}

// The message connection `sock` ends from this side.
bool Drop(plat::Socket sock) {
    // Always true, so a handler can return it as "the connection and its entry are gone".
    CloseChatConnection(sock);
    return true;
}

}  // namespace

bool IsAddressText(const std::string& ip) {
    std::uint32_t a;
    // Only text that plat::ParseIPv4 accepts counts as an address.
    return !ip.empty() && plat::ParseIPv4(ip.c_str(), &a);
}

// SendMessageFromSock always ends the connection, so its true passes straight through.
bool StepMessage(plat::Socket sock) { return SendMessageFromSock(sock); }

bool StepFileRequest(plat::Socket sock) {
    // On success the connection stays open for the answer "32"; on failure it is closed here.
    if (SendFileRequestSM(sock)) return false;
    return Drop(sock);
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

int MaxMessageText(const char* fileName) {
    // The kind line of a message, with or without a file, is two bytes.
    int prefix = 2;  // "0\n" / "1\n"
    // Room is reserved for whichever of the two address texts is longer, so the limit also holds
    // when the real group is built for the recipient's address.
    if (fileName) {
        // The widest attachment line group: the largest size and file ID.
        prefix += (int)std::max(AttachmentGroup(fileName, (std::uint64_t)kMaxFileSize, 32767).size(),
                                AttachmentGroup(fileName, (std::uint64_t)kMaxFileSize, 32767, kAnyInternetPeer).size());
    }
    // The result is the number of text bytes left, which SendSimpleMessage compares with the text
    // before anything is sent.
    return MaxTextAfter(prefix);
}

std::vector<std::string> MessageRecipientLines() {
    std::vector<std::string> lines;
    // The lines come as "%d: %s(%s)", the form RecipientAddress and SendFriendRequest parse back.
    CULChooserLines(&lines);
    return lines;
}

bool SendSimpleMessage(const char* recipient, const char* text, const char* filePath) {
    const std::string body = text ? text : "";
    const std::string path = filePath ? filePath : "";
    long long size = 0;
    std::string fileName;
    if (!path.empty()) {
        size = plat::FileSize(path.c_str());
        // Checked first: a folder, or a size of zero or less from plat::FileSize, refuses the send
        // with nothing published.
        if (size <= 0 || plat::DirExists(path.c_str())) {
            Msg("フォルダや0Byteのファイルは送信できません", "エラー", QMB_ICONWARNING);
            return false;
        }
        // kMaxFileSize is also the largest size RecvFileRequestSMResponse accepts.
        if (size > kMaxFileSize) {
            Msg("2GB以上のファイルは送信できません。", "エラー", QMB_ICONWARNING);
            return false;
        }
        fileName = FileNameOfPath(path.c_str());
    }
    // The attachment's name counts against the text, so a long file name leaves less room for the
    // message.
    int limit = MaxMessageText(path.empty() ? nullptr : fileName.c_str());
    if ((int)body.size() > limit) {
        char m[300];
        std::snprintf(m, sizeof m,
                      "メッセージが長すぎます。\r\n1通のメッセージに書けるのは%dバイト（全角文字は1文字2バイト）までです。\r\n今のメッセージは%dバイトです。",
                      limit, (int)body.size());
        Msg(m, "エラー", QMB_ICONWARNING);
        return false;
    }
    std::string ip, port;
    // The recipient is resolved only after the size and length checks, so a refused message never
    // connects.
    if (!RecipientAddress(recipient, &ip, &port)) return false;

    char lenLine[24];
    // The length line counts bytes of the text, not characters.
    std::snprintf(lenLine, sizeof lenLine, "%d\n", (int)body.size());
    if (path.empty()) {
        // Without a file the body is "0\n<length>\n<text>", e.g. "0\n2\nhi". SendMessageFromSock
        // adds the final "\n".
        bool queued = QueueMessage(ip, port, "0\n" + std::string(lenLine) + body);
        Finished(queued);
        return queued;
    }
    // Captures copies of the path, name, size, address and length line, so the lambda stays usable
    // when it runs later from the hashing callback.
    auto publish = [=](const std::string& hash, const char* failure) {
        // The file is published outside any room, which is the only case RecvFileRequestSM serves.
        // An empty hash is passed as null.
        std::int32_t fid = MyFileInsertFront(fileName.c_str(), path.c_str(), (std::uint32_t)size, ROOM_NONE,
                                             hash.empty() ? nullptr : hash.c_str());
        if (fid < 0) {
            Msg(failure, "エラー", QMB_ICONWARNING);
            Finished(false);
            return false;
        }
        std::string message = "1\n" + AttachmentGroup(fileName, (std::uint64_t)size, fid, ip.c_str()) + lenLine + body;
        bool queued = QueueMessage(ip, port, message);
        // When the message cannot be queued, its file is taken back out of the list, so nothing
        // stays published for it.
        if (!queued) DeleteMyFile(fid);
        Finished(queued);
        return queued;
    };
    // Without resumable sending there is no hash, and the file is published at once.
    if (!g_my.fileRejume)
        return publish("", "エラー発生：SetFileTransferSMes()1が失敗しました。\r\nメッセージを送信できませんでした。");
    // The callback gets an empty hash on failure. Publishing happens inside it, and its outcome
    // reaches the front-end only through Finished.
    bool started = HashFileThread(path, [publish](const std::string& hash) {
        if (hash.empty()) {
            Msg("エラー発生：SetFileTransferSMes()2が失敗しました。\r\nメッセージを送信できませんでした。", "エラー",
                QMB_ICONWARNING);
            Finished(false);
            return;
        }
        publish(hash, "エラー発生：SetFileTransferSMes()2が失敗しました。\r\nメッセージを送信できませんでした。");
    });
    if (!started) {
        Msg("エラー発生：SetFileTransferSMes()2が失敗しました。\r\nメッセージを送信できませんでした。", "エラー",
            QMB_ICONWARNING);
        Finished(false);
    }
    // With hashing, true only means that the work has started.
    return started;
}

bool SendFriendRequest(const char* member) {
    std::string ip, port;
    if (!RecipientAddress(member, &ip, &port)) return false;
    // The member's trip is noted, so that its answer "33" is taken later.
    char trip[11] = "";
    // strtoull stops at the line's ':', giving the member's socket. The buffer limits the trip to
    // 10 bytes.
    CULNameTrip((plat::Socket)std::strtoull(member, nullptr, 10), nullptr, 0, trip, sizeof trip);
    // The request is recorded before anything is sent, so nothing goes out when it cannot be
    // noted.
    if (!NoteFriendRequest(trip)) {
        Msg("フレンド申請を記録できませんでした。\r\n送信相手を確認してください。", "エラー", QMB_ICONWARNING);
        return false;
    }
    // The body "2\n<ip>\n<port>" has no final "\n". The one that SendMessageFromSock appends ends
    // the port field the receiver reads.
    return QueueMessage(ip, port, std::string("2\n") + AddressToTell(ip.c_str()).ip + "\n" + AddressToTell(ip.c_str()).tcpPort);
}

namespace {

// The text a message carries, without its kind, attachment and length lines.
std::string TextOfMessage(const std::string& message) {
    // Skips the kind and length lines, or with a file the kind line, the five attachment lines and
    // the length line: "1\nf\n1,024\n3\nip\nport\n2\nhi" gives "hi".
    size_t at = 0;
    const bool withFile = message.compare(0, 2, "1\n") == 0;
    for (int skip = withFile ? 7 : 2; skip > 0 && at != std::string::npos; --skip) {
        at = message.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    // A message with fewer lines than are skipped gives no text.
    return at == std::string::npos ? std::string() : message.substr(at);
}

}  // namespace

bool SendMessageFromSock(plat::Socket sock) {
    // The entry may be missing; then nothing is pending and the connection is just ended.
    CULNode* c = FindCUL(sock);
    // The chat history keeps what was sent, and to whom.
    const std::string to = c ? std::string(c->name) + "(" + c->trip + ")" : std::string();
    const std::string said = c && c->pending ? TextOfMessage(c->pending) : std::string();
    // The "\n" added here ends the last field, as the receiver's FieldCursor needs.
    std::string text = c && c->pending ? std::string(c->pending) + "\n" : std::string();
    if (c) {
        // The pending text is released before sending, so it is gone on every path that follows.
        std::free(c->pending);
        c->pending = nullptr;
        c->pendingLen = 0;
    }
    if (text.empty()) return Drop(sock);
    int sent = SendEncryptedPacket(sock, "30", text.data(), (int)text.size());
    // The error code is read right after the send, before Drop can change it.
    int err = plat::SockError();
    Drop(sock);
    if (sent < 0) {
        ReportShort("SendMessageFromSock()エラー", err);
        // A failed send is only reported. The connection is already gone, so the result is still
        // true.
        return true;
    }
    char trip[32] = "";
    DecryptTrip(trip);
    // Only a message that was sent goes into the history, under this user's own name and trip.
    HistoryAppend(HISTORY_MESSAGE, 0, "", g_my.name, trip, ("[送信] " + to + " へ\r\n" + said).c_str());
    Msg("送信完了しました。\r\n\r\n", "確認", QMB_ICONINFORMATION);
    return true;
}

bool SendFileRequestSM(plat::Socket sock) {
    char name[32] = "";
    CULNameTrip(sock, name, sizeof name, nullptr, 0);
    // A negative number means no file ID was waiting on this connection.
    std::int32_t fid = TakePendingNumber(sock);
    if (fid < 0) return false;
    // A receiving entry tied to this connection is made first, so that its number can go out in
    // "31".
    std::int32_t tfid = InsertRecvFNode(name, ROOM_NONE, ROOM_NONE, fid, sock);
    if (tfid < 0) {
        Msg("エラー：InsertRecvFNode()が失敗しました。", "エラー");
        return false;
    }
    char body[96];
    // The body "fid\ntfid\nname" has no final "\n"; RecvFileRequestSM adds one before reading.
    std::snprintf(body, sizeof body, "%d\n%d\n%s", (int)fid, (int)tfid, g_my.name);
    if (SendEncryptedPacket(sock, "31", body, (int)std::strlen(body)) < 0) {
        char text[200];
        std::snprintf(text, sizeof text, "エラーが発生しました。SendFileRequestSM()\n\nエラー番号\t： %d",
                      plat::SockError());
        Msg(text, "SendFileRequestSM()エラー", QMB_ICONWARNING);
        // The entry is removed again when the request could not be sent.
        DeleteFNodeFromTFID(tfid);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

bool RecvSimpleMessage(const char* body, int bodyLen, plat::Socket sock) {
    CULNode* c = FindCUL(sock);
    if (!c) {
        Msg("簡易メッセージを受信できませんでした。", "エラー発生", QMB_ICONWARNING);
        return Drop(sock);
    }
    // A message comes on a connection of its own, never on one of a room.
    if (c->nRIDa != 0 || c->nType != CUL_ACCEPTED) {
        TellStdout("RecvSimpleMessage(): a message on a connection that serves something else dropped.");
        // False: the connection is left open, since it serves something else.
        return false;
    }
    // Copied now because Drop ends the connection and its entry before the history and the
    // front-end use them.
    std::string name = c->name, trip = c->trip;
    const char* h = "RecvSimpleMessage()";
    FieldCursor r{body, body + bodyLen};
    std::string kind;
    // The same pattern follows for every field: a missing line reports its field number and ends
    // the connection.
    if (!r.Next(&kind, 2)) return MissingField(h, 1) || Drop(sock);
    std::string fileName, action, text;
    if (kind == "2") {
        std::string ip, port;
        if (!r.Next(&ip, 40)) return MissingField(h, 2) || Drop(sock);
        if (!r.Next(&port, 9)) return MissingField(h, 3) || Drop(sock);
        // A friend request needs an IPv4 address and a port that numtext::Port accepts; otherwise
        // nothing is stored.
        if (!IsAddressText(ip) || !numtext::Port(port.c_str())) {
            TellStdout("RecvSimpleMessage(): a friend request with an unusable address dropped.");
            return Drop(sock);
        }
        char t[400];
        std::snprintf(t, sizeof t,
                      "\r\n%s (%s) からフレンド登録の申請が届いています。\r\nフレンド登録する場合は、下記の[許可する]ボタンをクリックしてください。\r\n",
                      name.c_str(), trip.c_str());
        text = t;
        // The stored sender becomes the system entry. The real sender's name and trip remain only
        // in the text.
        name = "システムメッセージ";
        trip = "システム";
        // The action data "FRIEND;<ip>;<port>" is what the viewer's button later acts on.
        action = "FRIEND;" + ip + ";" + port;
    } else if (kind == "0" || kind == "1") {
        if (kind == "1") {
            std::string file, size, fid, ip, port;
            if (!r.Next(&file, 259)) return MissingField(h, 4) || Drop(sock);
            if (!r.Next(&size, 31)) return MissingField(h, 5) || Drop(sock);
            if (!r.Next(&fid, 14)) return MissingField(h, 6) || Drop(sock);
            if (!r.Next(&ip, 40)) return MissingField(h, 7) || Drop(sock);
            if (!r.Next(&port, 9)) return MissingField(h, 8) || Drop(sock);
            long id = 0;
            // The file ID must lie in 0..32767, the same range RecvFileRequestSM accepts when the
            // file is requested.
            if (!IsSizeText(size) || !numtext::ParseRange(fid.c_str(), 0, 32767, &id) || !IsAddressText(ip) ||
                !numtext::Port(port.c_str())) {
                TellStdout("RecvSimpleMessage(): a message with an unusable attachment dropped.");
                return Drop(sock);
            }
            // The received name is passed through SafeFileName before it is stored.
            fileName = SafeFileName(file.c_str());
            // The size text is stored as it was sent, e.g. "1,024 Byte;3;<ip>;<port>".
            action = size + " Byte;" + fid + ";" + ip + ";" + port;
        }
        std::string lenText;
        if (!r.Next(&lenText, 14)) return MissingField(h, 9) || Drop(sock);
        long n = 0;
        // A negative or non-numeric length drops the message.
        if (!numtext::ParseRange(lenText.c_str(), 0, 0x7FFFFFFFL, &n)) {
            TellStdout("RecvSimpleMessage(): a message with an unusable length dropped.");
            return Drop(sock);
        }
        size_t avail = (size_t)(r.end - r.p);
        // The length decides how much is text, not the remaining bytes: with "5\n" before
        // "hello\n", the final "\n" is left out. A length beyond the body takes only what is
        // there.
        size_t take = (size_t)n < avail ? (size_t)n : avail;
        // A NUL inside the text ends it at that point.
        if (const void* zero = std::memchr(r.p, '\0', take)) take = (size_t)(static_cast<const char*>(zero) - r.p);
        // The text is then cut to kKeptText bytes: a 5000-byte text keeps its first 2000.
        take = sjis::CutLength(r.p, take, kKeptText);
        text.assign(r.p, take);
    }
    // Any other kind is kept with an empty text.
    bool stored = AddMailData(fileName.c_str(), text.c_str(), name.c_str(), trip.c_str(), action.c_str());
    // The message connection ends whether or not storing worked.
    Drop(sock);
    if (stored)
        HistoryAppend(HISTORY_MESSAGE, 0, "", name.c_str(), trip.c_str(),
                      (fileName.empty() ? text : "[添付ファイル] " + fileName + "\r\n" + text).c_str());
    if (stored && g_frontend) g_frontend->MessageArrived(name.c_str(), trip.c_str());
    // True even when storing failed, since the connection is already gone.
    return true;
}

bool RecvFileRequestSM(const char* body, int bodyLen, plat::Socket sock) {
    CULNode* c = FindCUL(sock);
    // False: a connection that serves another purpose is left alone.
    if (!c || c->nRIDa != 0 || c->nType != CUL_ACCEPTED) {
        TellStdout("RecvFileRequestSM(): an attachment request on a connection that serves something else dropped.");
        return false;
    }
    const char* h = "RecvFileRequestSM()";
    std::string fid, tfid, name;
    // The last field ends the body without a "\n".
    std::string padded(body, (size_t)bodyLen);
    // The sender's body ends without "\n". One is added so that the name field can be read like
    // the others.
    padded += '\n';
    FieldCursor r{padded.data(), padded.data() + padded.size()};
    if (!r.Next(&fid, 14)) return MissingField(h, 1);
    if (!r.Next(&tfid, 14)) return MissingField(h, 2);
    if (!r.Next(&name, 31)) return MissingField(h, 3);
    long fileId = 0, peerTfid = 0;
    if (!numtext::ParseRange(fid.c_str(), 0, 32767, &fileId) ||
        !numtext::ParseRange(tfid.c_str(), 0, 32767, &peerTfid)) {
        TellStdout("RecvFileRequestSM(): an unusable attachment request dropped.");
        // Numbers outside 0..32767 end the connection without any answer.
        return Drop(sock);
    }
    // Only a file attached to a message is given out here, never one of a room.
    MyFileNode file;
    // -2 stays when the file is unknown or belongs to a room, and the answer is then "NO".
    std::int32_t result = -2;
    SendInfo info;
    // The requester's own entry number and this connection's address go to the new sending entry.
    if (RetMyFile((std::int32_t)fileId, &file) && file.nRID == ROOM_NONE)
        result = InsertSendFNode(ROOM_NONE, name.c_str(), ROOM_NONE, (std::int32_t)fileId,
                                 (std::int32_t)peerTfid, c->ip, sock, &info);
    if (result >= 0) {
        // The entry kept this connection's key. The receiver closes the
        // connection after "32"; should it not, the connection ends when
        // the file connection is bound to the entry (or the entry goes).
        const std::uint64_t serial = c->serial;
        Guard lk(FileListsLock());
        // The closure holds the connection's serial, not the node. It finds the connection again
        // and closes it only while it is still a plain accepted one. The lock keeps the entry in
        // place while the closure is set.
        if (FNode* n = RetNodeFromTFID(result)) n->atBind = [serial] {
            CULNode* m = FindCULBySerial(serial);
            if (m && m->nRIDa == 0 && m->nType == CUL_ACCEPTED) CloseChatConnection(m->sock);
        };
    }
    char out[512];
    // "NO" echoes the requester's own entry number so that it can delete its receiving entry. "OK"
    // carries the file's name, size, both entry numbers, the file port to connect to, and the
    // hash.
    if (result < 0)
        std::snprintf(out, sizeof out, "NO\n%ld\n", peerTfid);
    else
        std::snprintf(out, sizeof out, "OK\n%s\n%ld\n%d\n%d\n%s\n%s\n", info.cName, (long)info.dwFSize,
                      (int)info.nTFIDa, (int)info.nTFIDb, AddressToTell(c->ip).tcpPortFile, info.cHash);
    // A failed send is only reported.
    if (SendEncryptedPacket(sock, "32", out, (int)std::strlen(out)) < 0)
        ReportShort("RecvFileRequestSM()エラー", plat::SockError());
    // Always false: the requester closes the connection after reading "32", or atBind closes it.
    return false;
}

bool RecvFileRequestSMResponse(const char* body, int bodyLen, plat::Socket sock) {
    // Only a connection that asked for an attachment may receive this answer.
    if (CULType(sock) != CUL_SIMPLE_MESSAGE_FILE) {
        TellStdout("RecvFileRequestSM(): an attachment answer on a connection that did not ask dropped.");
        return Drop(sock);
    }
    const char* h = "RecvFileRequestSM()";
    FieldCursor r{body, body + bodyLen};
    std::string word;
    // The word is cut to seven bytes. Anything other than "NO" must be exactly "OK" to go on.
    if (!r.Next(&word, 7)) return MissingField(h, 1) || Drop(sock);
    if (word == "NO") {
        std::string tfid;
        if (!r.Next(&tfid, 14)) return MissingField(h, 2) || Drop(sock);
        long own = 0;
        if (numtext::ParseRange(tfid.c_str(), 0, 32767, &own)) {
            Guard lk(FileListsLock());
            FNode* n = RetNodeFromTFID((std::int32_t)own);
            // The entry is deleted only when it came on this connection, is receiving and has no
            // file socket yet, so an answer cannot remove an entry of another transfer.
            if (n && FNodeCameOn(n, sock) && !n->SOCKET && n->bRecv) DeleteFNodeFromTFID((std::int32_t)own);
        }
        return Drop(sock);
    }
    std::string name, size, peerTfid, tfid, port, hash;
    if (!r.Next(&name, 255)) return MissingField(h, 3) || Drop(sock);
    if (!r.Next(&size, 63)) return MissingField(h, 4) || Drop(sock);
    if (!r.Next(&peerTfid, 14)) return MissingField(h, 5) || Drop(sock);
    if (!r.Next(&tfid, 14)) return MissingField(h, 6) || Drop(sock);
    if (!r.Next(&port, 9)) return MissingField(h, 7) || Drop(sock);
    if (!r.Next(&hash, 64)) return MissingField(h, 8) || Drop(sock);
    long sizeValue = 0, peer = 0, own = 0;
    // The first entry number is the sender's and the second this side's own. The size must lie in
    // 1..kMaxFileSize.
    bool ok = word == "OK" && numtext::ParseRange(size.c_str(), 1, kMaxFileSize, &sizeValue) &&
              numtext::ParseRange(peerTfid.c_str(), 0, 32767, &peer) &&
              numtext::ParseRange(tfid.c_str(), 0, 32767, &own) && numtext::Port(port.c_str());
    if (ok) {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromTFID((std::int32_t)own);
        // The same checks as for "NO": the entry must be this connection's receiving entry, with
        // no file socket yet.
        ok = n && FNodeCameOn(n, sock) && !n->SOCKET && n->bRecv;
    }
    if (!ok) {
        TellStdout("RecvFileRequestSM(): an unusable attachment answer dropped.");
        return Drop(sock);
    }
    char ip[41] = "";
    // The address is read before Drop, which removes the connection's entry.
    CULAddress(sock, ip, sizeof ip, nullptr, 0);
    // The entry has this connection's key already: the message connection is
    // closed and deleted now, whatever follows.
    Drop(sock);
    // The download connects to the sender's address on the file port from "32", for this side's
    // entry and the sender's.
    OpenDownload(ip, port.c_str(), (std::uint32_t)sizeValue, (std::int32_t)own, name.c_str(),
                 (std::int32_t)peer, hash.c_str());
    // True: the message connection is gone.
    return true;
}
