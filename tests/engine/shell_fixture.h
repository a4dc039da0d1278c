// Set-up shared by the client shell tests: a clean g_my with a scratch data
// directory, empty lists and identifier table, and the fake front-end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_frontend.h"
#include "rooms/lists.h"
#include "shell/global.h"

namespace shell_test {

class ShellTest : public ::testing::Test {
protected:
    fake::FakeFrontend fe;
    std::filesystem::path dir;
    Frontend* savedFrontend = nullptr;

    void SetUp() override {
        static int counter = 0;
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec) /
              ("quorvin_shell_" + std::to_string(std::rand()) + "_" + std::to_string(++counter));
        std::filesystem::remove_all(dir, ec);
        std::filesystem::create_directories(dir, ec);
        ASSERT_FALSE(ec);
        std::memset(&g_my, 0, sizeof g_my);
        std::snprintf(g_my.cDataDir, sizeof g_my.cDataDir, "%s", dir.string().c_str());
        MakeBlowfishKey(&g_my.memKey, nullptr);
        std::memset(g_uniqueIds, 0, sizeof g_uniqueIds);
        for (ChatSlot& s : g_chatSlots) s = ChatSlot();
        FreeAllRooms();
        FreeAllTempRooms();
        FreeAllCUL();
        savedFrontend = g_frontend;
        g_frontend = &fe;
    }

    void TearDown() override {
        FreeAllRooms();
        FreeAllTempRooms();
        FreeAllCUL();
        for (ChatSlot& s : g_chatSlots) s = ChatSlot();
        std::memset(g_uniqueIds, 0, sizeof g_uniqueIds);
        g_frontend = savedFrontend;
        std::memset(&g_my, 0, sizeof g_my);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string PathOf(const char* name) const { return (dir / name).string(); }

    std::string ReadFile(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void WriteFile(const char* name, const std::string& content) const {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out << content;
    }
};

}  // namespace shell_test
