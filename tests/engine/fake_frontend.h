// A front-end for engine tests: records every message box, chat window and
// member count, and answers questions from a queue.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "shell/frontend.h"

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
    std::vector<LogEntry> logs;
    std::vector<std::pair<void*, std::string>> memberCounts;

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
    int AppendLog(void* hwnd, const char* entry, int colourStart, int colourLen,
                  std::uint32_t colour, int twips) override {
        logs.push_back({hwnd, entry ? entry : "", colourStart, colourLen, colour, twips});
        return 0;
    }
    void SetMemberCount(void* hwnd, const char* text) override {
        memberCounts.emplace_back(hwnd, text ? text : "");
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
