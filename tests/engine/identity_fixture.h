// Shared set-up of the identity tests: a scratch data directory, a fresh
// g_my, and a front-end that records every message box and answers questions
// with a chosen button.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/frontend.h"
#include "base/myrecord.h"
#include "engine_state.h"

namespace identity_test {

struct Box {
    std::string text, title;
    unsigned flags;
};

class RecordingFrontend : public Frontend {
public:
    std::vector<Box> boxes;
    int answer = QID_YES;  // the button pressed for QMB_YESNO questions
    int mainShown = 0;
    int entryHidden = 0;
    std::string infoLine;

    int MessageBox(const char* text, const char* title, unsigned flags) override {
        boxes.push_back({text, title, flags});
        return (flags & QMB_YESNO) ? answer : QID_OK;
    }
    void ShowEntryWindow(bool show) override {
        if (!show) entryHidden++;
    }
    bool EntryWindowVisible() override { return entryHidden == 0; }
    void ShowMainWindow() override { mainShown++; }
    void RefreshMainInfo(const char* line) override { infoLine = line; }
};

// A scratch data directory and a clean g_my around each test.
class IdentityTest : public ::testing::Test {
protected:
    RecordingFrontend fe;
    std::filesystem::path dir;
    Frontend* savedFrontend = nullptr;

    void SetUp() override {
        dir = engine_test::MakeScratchDir("identity");
        engine_test::ResetEngineState(dir);
        g_my.savePass = true;
        savedFrontend = g_frontend;
        g_frontend = &fe;
    }
    void TearDown() override {
        g_frontend = savedFrontend;
        engine_test::ClearEngineState(dir);
    }

    // The engine's path of a file in the data directory.
    std::string DataPath(const char* name) const {
        return std::string(g_my.cDataDir) + "\\" + name;
    }
    std::filesystem::path Disk(const std::string& rel) const { return dir / rel; }

    static std::string ReadAll(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteAll(const std::filesystem::path& p, const std::string& data) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
    }
    // Lines of a text file, each with its "\n" (a "\r" before it removed).
    static std::vector<std::string> Lines(const std::filesystem::path& p) {
        std::vector<std::string> out;
        std::string all = ReadAll(p), cur;
        for (char c : all) {
            if (c == '\r') continue;
            cur += c;
            if (c == '\n') {
                out.push_back(cur);
                cur.clear();
            }
        }
        if (!cur.empty()) out.push_back(cur);
        return out;
    }
};

}  // namespace identity_test
