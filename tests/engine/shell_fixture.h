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

#include "engine_state.h"
#include "fake_frontend.h"
#include "rooms/lists.h"
#include "transport/connections.h"

namespace shell_test {

class ShellTest : public ::testing::Test {
protected:
    fake::FakeFrontend fe;
    std::filesystem::path dir;
    Frontend* savedFrontend = nullptr;

    void SetUp() override {
        dir = engine_test::MakeScratchDir("shell");
        engine_test::ResetEngineState(dir);
        savedFrontend = g_frontend;
        g_frontend = &fe;
    }

    void TearDown() override {
        g_frontend = savedFrontend;
        engine_test::ClearEngineState(dir);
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
