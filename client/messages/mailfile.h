// The mailbox file "mail.em" and the done list "mail.zm" of the account.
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
#pragma once

#include <ctime>
#include <string>
#include <vector>

// The paths in the account folder; empty when no account is open.
std::string MailFilePath();
std::string MailDoneFilePath();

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
