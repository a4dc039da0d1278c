// The chat history on disk: every room line, message and friend notice is
// appended, while "ChatLog" is on, to one file per day, "log\YYYY-MM-DD.txt"
// in the data directory (Shift-JIS, private to the user, one write per line).
//
// One line per record, whatever the text holds:
//   when TAB kind TAB room number TAB room name TAB name TAB trip TAB text CR LF
// `when` is "YYYY-MM-DD HH:MM:SS" (local time); `kind` is one of "chat",
// "member", "notice", "message", "friend"; the room fields are empty outside
// rooms, name and trip empty for the client's own notices. Inside the fields
// "\" is written "\\", a tab "\t", a line break "\n" and any other control
// byte (or a lone lead byte) "\xHH". Double-byte characters are copied whole,
// so a trail byte 0x5C (the second byte of "ソ", "表" ...) is never read as
// an escape.
//
// The rooms and the messages call HistoryAppend; nothing of a front-end is
// involved, so every front-end gets the same files.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum HistoryKind {
    HISTORY_CHAT,     // a member said the text
    HISTORY_MEMBER,   // a member arrived or left: the text says which
    HISTORY_NOTICE,   // the client's own notice in a room (file offers among them)
    HISTORY_MESSAGE,  // a simple message was received or sent ("[送信] …" for one sent)
    HISTORY_FRIEND,   // a friend notice: the text says what happened
};

struct HistoryRecord {
    std::string when;      // "YYYY-MM-DD HH:MM:SS"
    std::string kind;      // "chat", "member", "notice", "message", "friend"; "" for a
                           // line that is not one of ours (its bytes are in `text`)
    std::string roomNo;    // "" outside rooms
    std::string roomName;
    std::string name;
    std::string trip;
    std::string text;      // line breaks as "\r\n", no final line break
};

// The line of `r` as the file holds it, with its final "\r\n".
std::string HistoryLineOf(const HistoryRecord& r);
// Reads a line of a file back (with or without its line break). False when
// the line is not a record (it was edited by hand, or cut by a crash).
bool ParseHistoryLine(const std::string& line, HistoryRecord* out);
// The record as a reader sees it: "HH:MM:SS [#3 談話室] name(trip): text"
// (the date in front of the time when `withDate` is set), the further lines
// of a text indented by two spaces; a line that is not a record is shown as
// it is.
std::string HistoryDisplayText(const HistoryRecord& r, bool withDate);

// Appends a record stamped `when` (std::time(nullptr) for the one-argument
// form) to the file of that day, when ChatLog is on. A final line break of
// `text` is dropped. A failure to write stops the history for this run with
// one message (a full disk says so), never one per line.
void HistoryAppend(HistoryKind kind, std::int32_t roomNo, const char* roomName, const char* name,
                   const char* trip, const char* text);
void HistoryAppendAt(HistoryKind kind, std::int32_t roomNo, const char* roomName,
                     const char* name, const char* trip, const char* text, std::time_t when);

// The user switched ChatLog; switching it on also takes the history up again
// after a failure stopped it.
void SetHistoryOn(bool on);
// True while lines are being written (on, and not stopped by a failure).
bool HistoryWriting();

// The folder of the files ("<data directory>\log") and the file of the day of `when`.
std::string HistoryFolder();
std::string HistoryFilePath(std::time_t when);

// Deletes the files of the folder named "YYYY-MM-DD.txt" whose day lies more
// than `days` days before the day of `now`; other files stay. `days` below 1
// keeps every file. Returns how many were deleted.
int PruneHistory(int days, std::time_t now);

// The last `count` records of the file of the day of `now`, oldest first.
std::vector<HistoryRecord> HistoryTail(int count, std::time_t now);
// The records of every file whose shown text (HistoryDisplayText with the
// date) contains `text`, newest first. Matching is by whole characters.
std::vector<HistoryRecord> HistorySearch(const std::string& text);
