// Engine state for tests: a scratch data directory and a clean g_my, lists,
// identifier table and chat-window slots, put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/wiring.h"
#include "base/blowfish.h"
#include "base/chatslots.h"
#include "base/myrecord.h"
#include "base/prefs.h"
#include "base/uniqueid.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "transport/connections.h"

namespace engine_test {

// A new empty folder under the system's temporary folder; `tag` names it.
inline std::filesystem::path MakeScratchDir(const char* tag) {
    static int counter = 0;
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec) /
                                (std::string("quorvin_") + tag + "_" + std::to_string(std::rand()) +
                                 "_" + std::to_string(plat::NowMs()) + "_" + std::to_string(++counter));
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    EXPECT_FALSE(ec) << dir;
    return dir;
}

// g_my zeroed with `dir` as its data directory and a fresh memKey; the lists,
// the identifier table and the chat-window slots emptied.
inline void ResetEngineState(const std::filesystem::path& dir) {
    std::memset(&g_my, 0, sizeof g_my);
    g_windowPrefs = WindowPrefs();
    InstallClientWiring();
    std::snprintf(g_my.cDataDir, sizeof g_my.cDataDir, "%s", dir.string().c_str());
    MakeBlowfishKey(&g_my.memKey, nullptr);
    std::memset(g_uniqueIds, 0, sizeof g_uniqueIds);
    for (ChatSlot& s : g_chatSlots) s = ChatSlot();
    FreeAllRooms();
    FreeAllTempRooms();
    FreeAllCUL();
}

// Empties everything again and removes the scratch folder.
inline void ClearEngineState(const std::filesystem::path& dir) {
    FreeAllRooms();
    FreeAllTempRooms();
    FreeAllCUL();
    for (ChatSlot& s : g_chatSlots) s = ChatSlot();
    std::memset(g_uniqueIds, 0, sizeof g_uniqueIds);
    std::memset(&g_my, 0, sizeof g_my);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace engine_test
