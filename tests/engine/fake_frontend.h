// A front-end for engine tests: records every message box, chat window and
// member count, and answers questions from a queue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/chatslots.h"
#include "base/frontend.h"
#include "base/loglayout.h"
#include "base/reports.h"

namespace fake {

struct MessageRecord {
    std::string text, title;
    unsigned flags;
};

class FakeFrontend : public Frontend {
public:
    std::vector<MessageRecord> boxes;
    // Answers for QMB_YESNO questions, taken from the front; `defaultAnswer`
    // when the queue is empty.
    std::deque<int> answers;
    int defaultAnswer = QID_NO;

    int createWindowsResult = 0;
    bool entryVisible = false;
    int mainShown = 0;
    int networkSettingsRuns = 0;
    int hideAllCalls = 0;
    int quitCode = -1;
    std::string mainInfo;

    // Chat windows: handles are 1, 2, 3 ... (never null) unless
    // `refuseChatWindows` is set.
    bool refuseChatWindows = false;
    std::vector<std::int32_t> chatWindowsCreated;
    std::vector<void*> chatWindowsDestroyed;
    struct LogEntry {
        void* hwnd;
        std::string entry;
        int colourStart, colourLen;
        std::uint32_t colour;
        int twips;
    };
    // Every room line as the Win32 log would append it: the chat window's
    // handle, the entry text and the range it colours (laid out with the same
    // counters as the Win32 front-end).
    std::vector<LogEntry> logs;
    std::map<void*, LogCounters> counters;
    // Member counts as the member button shows them ("%d/%d人").
    std::vector<std::pair<void*, std::string>> memberCounts;

    // Each test starts with no report remembered as recently shown.
    FakeFrontend() { SetReportQuietSeconds(30); }

    int MessageBox(const char* text, const char* title, unsigned flags) override {
        boxes.push_back({text ? text : "", title ? title : "", flags});
        if ((flags & 0xF) != QMB_YESNO) return QID_OK;
        if (answers.empty()) return defaultAnswer;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    int CreateWindows() override { return createWindowsResult; }
    void ShowEntryWindow(bool show) override { entryVisible = show; }
    bool EntryWindowVisible() override { return entryVisible; }
    void ShowMainWindow() override {
        entryVisible = false;
        ++mainShown;
    }
    void RefreshMainInfo(const char* line) override { mainInfo = line ? line : ""; }
    void RunNetworkSettings() override { ++networkSettingsRuns; }
    void QuitLoop(int exitCode) override { quitCode = exitCode; }
    void HideAllWindows() override { ++hideAllCalls; }
    void* CreateChatWindow(std::int32_t roomNo, bool, bool) override {
        if (refuseChatWindows) return nullptr;
        chatWindowsCreated.push_back(roomNo);
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(chatWindowsCreated.size()));
    }
    bool DestroyChatWindow(void* hwnd) override {
        chatWindowsDestroyed.push_back(hwnd);
        return true;
    }
    long RoomLine(std::int32_t roomNo, const RoomLineInfo& line) override {
        void* hwnd = ChatWindowOfRoom(roomNo);
        if (!hwnd) return -1;
        char count[16];
        const char* extra = line.who;
        if (line.kind == LINE_NOTICE) {
            std::snprintf(count, sizeof count, "%d", line.plainTail);
            extra = count;
        }
        LogCounters& c = counters[hwnd];
        ::LogEntry e = LayOutLogEntry(&c, line.kind, line.text, extra);
        logs.push_back({hwnd, e.text, e.start, e.colourLen, line.colour, e.twips});
        return NextLogPositionPlusOne(c);
    }
    void RoomMembersChanged(std::int32_t roomNo, int cur, int max) override {
        char text[32];
        std::snprintf(text, sizeof text, "%d/%d人", cur, max);
        memberCounts.emplace_back(ChatWindowOfRoom(roomNo), text);
    }

    // The message boxes with this title.
    std::vector<std::string> TextsTitled(const std::string& title) const {
        std::vector<std::string> out;
        for (const MessageRecord& b : boxes)
            if (b.title == title) out.push_back(b.text);
        return out;
    }
};

// Installs a FakeFrontend as g_frontend for the lifetime of the object.
class ScopedFrontend {
public:
    explicit ScopedFrontend(FakeFrontend* fe) : saved_(g_frontend) { g_frontend = fe; }
    ~ScopedFrontend() { g_frontend = saved_; }

private:
    Frontend* saved_;
};

}  // namespace fake
