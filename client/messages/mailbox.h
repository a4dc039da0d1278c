// Simple messages and the mailbox: the message packets "30" (a message),
// "31"/"32" (the request of an attachment and its answer), the mailbox file
// "mail.em" and the done list "mail.zm" of the account, and what the mailbox,
// viewer and send windows call.
//
// "mail.em" is written as the C runtime writes a text file on Windows, on
// every system: each "\n" is stored as CR LF and read back as "\n", so the
// separator "\r\n" of its fields is CR CR LF on disk. One record per message,
// in arrival order:
//   1. the number (records already in the file plus one)
//   2. the sender's name ("システムメッセージ" for a friend request)
//   3. the sender's trip ("システム" for a friend request)
//   4. the arrival time "%4d/%02d/%02d (%s) %02d:%02d:%02d  \n" (the weekday
//      one of 日 月 火 水 木 金 土), ended by its "\n" alone
//   5. the attached file name (empty when there is none)
//   6. the action data: "FRIEND;%s;%s" (address, port) for a friend request,
//      "%s Byte;%s;%s;%s" (size text, file ID, address, port) for a file
//   7. the number of lines of the text (its "\n" in the first 2299 bytes, + 1)
//   8. the text
// each followed by "\r\n" except the time. "mail.zm" holds one number line
// (as read back from "mail.em", "\r\n" included) per message whose action
// was carried out, stored the same way.
//
// Packet handlers have the dispatch-table form: `body` holds `bodyLen` bytes
// and a NUL after them; the result is true when the connection and its entry
// are gone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"

// The paths in the account folder; empty when no account is open.
std::string MailFilePath();
std::string MailDoneFilePath();

// --- the mailbox file --------------------------------------------------------

// One message as read back: every field with its line end as read ("\r\n",
// the time "\n"); `text` is the text's lines joined, each with its "\r\n".
struct MailRow {
    std::string number, name, trip, date, file, action, lines, text;
};

// The number of records in "mail.em" (0 when there is none yet); -1 after
// its message when the file cannot be read.
int GetCountMailData();
// Appends one record (arrival time now / `when`). False after its message
// when nothing could be stored.
bool AddMailData(const char* fileName, const char* text, const char* name, const char* trip,
                 const char* action);
bool AddMailDataAt(const char* fileName, const char* text, const char* name, const char* trip,
                   const char* action, std::time_t when);
// Every message, newest first (the inbox list). False after its message when
// the file cannot be read.
bool ReadMailData(std::vector<MailRow>* rows);
// The number line and the action data of inbox row `row` (0 = newest).
bool GetInfoMailData(int row, std::string* number, std::string* action);
// The action of the message with `number` (its line as read) was carried
// out: the line is appended to "mail.zm".
bool SetMailData(const char* number);
// True when "mail.zm" holds `number` (compared up to 255 bytes).
bool GetDownloadMailInfo(const char* number);
// "全て削除": asks (when `ask`), then deletes "mail.zm" and "mail.em". True
// when they are gone.
bool DeleteAllMail(bool ask);
// "テキスト保存": writes `text` (at most 5000 bytes, no terminator) to `path`,
// replacing what the file held. False after its message.
bool SaveMailText(const char* path, const char* text);

// --- the viewer --------------------------------------------------------------

// The viewer's text of a message: names of the fields and the cells.
std::string MailViewerText(const MailRow& row);

enum MailActionKind {
    MAIL_ACTION_NONE = 0,    // no file, no request: the button is hidden
    MAIL_ACTION_FRIEND = 1,  // a friend request: "フレンド登録を許可する"
    MAIL_ACTION_FILE = 2,    // an attachment: "ファイルを受信する"
};
struct MailAction {
    MailActionKind kind;
    bool done;          // "実行済み", disabled
    std::string label;  // the button's text
};
MailAction MailActionOf(const MailRow& row);

// The viewer's action button for the message with number line `number`, file
// name `fileName` and action data `action`: asks before fetching a file,
// marks the message done and connects to the sender (type 4 with the file ID
// as the pending number, or type 5 for a friend request). True when the
// connection is on its way.
bool RunMailAction(const char* number, const char* fileName, const char* action);

// --- sending -----------------------------------------------------------------

// The most text bytes one message can carry (it travels in one "30"), without
// and with an attachment named `fileName`.
int MaxMessageText(const char* fileName = nullptr);

// The recipients the send window offers: "%d: %s(%s)" of socket, name and
// trip for every connected user (CULChooserLines).
std::vector<std::string> MessageRecipientLines();

// The send window's "送信" after the user confirmed: `recipient` is a line of
// CULChooserLines ("%d: %s(%s)"), `filePath` empty for no attachment. Refuses
// (with its message, before anything is sent or published) a text longer
// than one message holds, a folder or empty file, an unknown recipient. An
// attachment is published outside rooms (hashed first on a worker when
// resumable sending is on). MessageSendFinished tells the front-end the
// outcome. True when the message is on its way.
bool SendSimpleMessage(const char* recipient, const char* text, const char* filePath);

// The friend request of the request window: `member` is a line "%d: %s(%s)"
// of the room's members. True when it is on its way.
bool SendFriendRequest(const char* member);

// Type 3 after the name exchange: sends the pending text as "30", then ends
// the connection. Always true (the connection is gone).
bool SendMessageFromSock(plat::Socket sock);
// Type 4 after the name exchange: a receiving transfer for the pending file
// ID and "31". False after its message; the caller ends the connection.
bool SendFileRequestSM(plat::Socket sock);

// The name-exchange steps of types 3 and 4 (registered by app/wiring.cpp):
// SendMessageFromSock, and SendFileRequestSM with the connection closed on
// failure. True when the connection and its entry are gone.
bool StepMessage(plat::Socket sock);
bool StepFileRequest(plat::Socket sock);

// --- packet handlers -------------------------------------------------------

bool RecvSimpleMessage(const char* body, int bodyLen, plat::Socket sock);          // "30"
bool RecvFileRequestSM(const char* body, int bodyLen, plat::Socket sock);          // "31" (sender)
bool RecvFileRequestSMResponse(const char* body, int bodyLen, plat::Socket sock);  // "32" (receiver)
