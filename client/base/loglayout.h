// The layout of the log of a room's chat window: where each entry starts and
// which part of it is coloured, kept with three counters instead of asking the
// log control. The id of a line that Frontend::RoomLine returns is a position
// of this layout (NextLogPositionPlusOne), and the engine finds the progress
// bar of a transfer's notice by it; a front-end that shows a room's log lays
// its entries out with these functions, and so do the tests' fake front-ends.
//
// Positions are character positions as the log control counts them: a line
// break is one character, a double-byte character is one. The counters count
// a line break "\r\n" as two characters; with `co` (entries written) and
// `tkai` (extra line breaks written) the start of the next entry is
// chatStrLen - tkai - co.
#pragma once

#include <cstdint>
#include <string>

enum LogKind {
    LOG_CHAT = 1,    // "%s : %s" of speaker and text; the name and " : " coloured, 10 pt
    LOG_MEMBER = 2,  // member label followed by the text; all but the final break coloured, 10 pt
    LOG_SYSTEM = 3,  // the text alone; coloured from its start, 8.5 pt
};

enum { LOG_ENTRY_MAX = 1499 };  // bytes of one entry

struct LogCounters {
    std::int32_t co;
    std::int32_t chatStrLen;
    std::int32_t tkai;
};

// One entry laid out at the end of the log.
struct LogEntry {
    std::string text;   // what to append, line breaks as "\r\n"
    int start;          // where it starts in the control
    int colourLen;      // characters to colour from `start`
    int twips;          // the size of the coloured range
    bool cut;           // the entry was longer than LOG_ENTRY_MAX bytes and was cut
};

// Lays out one entry of `kind` and counts it in `c`. `extra` is the speaker's
// name (kind 1), the member label (kind 2) or a decimal count (kind 3: the
// coloured length is the text's length, a line break counting two, minus that
// count minus 2). Lone "\r" or "\n" in the text are written as "\r\n".
LogEntry LayOutLogEntry(LogCounters* c, int kind, const char* text, const char* extra);

// The position one past where the next entry will start (the id of a line
// written just before): chatStrLen - co - tkai + 1.
inline int NextLogPositionPlusOne(const LogCounters& c) { return c.chatStrLen - c.co - c.tkai + 1; }
