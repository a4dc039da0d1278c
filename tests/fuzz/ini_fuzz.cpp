// Fuzz target: the INI reader and writer (common/ini) on an arbitrary file.
//
// The input is written as the client's "quorvin.ini" and read the way the
// programs read it: the client's whole configuration (ReadConfig), the
// server's limits (ReadServerLimits), and single keys with small and large
// buffers. Then a key is written into the same file and must read back as
// written, with every other read unchanged when the key is a new one.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/config.h"
#include "common/ini.h"
#include "fuzz_support.h"
#include "server/server.h"

namespace {

fuzz::SilentFrontend g_fe;
std::string g_dir;

void Init() {
    if (!g_dir.empty()) return;
    g_frontend = &g_fe;
    g_dir = fuzz::ScratchDir("ini");
    CopyField(g_my.cDataDir, g_dir.c_str());
}

const char* const kNames[][2] = {
    {"Option", "IP"},        {"option", "tcp_port"}, {"MyData", "Name"},
    {"Option", "ServerIp"},  {"Option", "ListBurst"}, {"", ""},
    {"Option", "R"},         {"[Option]", "IP"},      {"Option", "IP=1"},
};

std::string Read(const char* section, const char* key, size_t size, const char* path) {
    std::string out(size, '\x7f');
    const size_t n = IniGetString(section, key, "dflt", &out[0], size, path);
    // A value may hold NUL bytes of the file: they are copied and counted.
    if (n >= size || out[n] != '\0') fuzz::Broken("IniGetString overran its buffer");
    return out.substr(0, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    const std::string path = g_dir + "/quorvin.ini";
    fuzz::WriteFileBytes(path, data, size);
    const char* p = path.c_str();

    ReadConfig();
    ServerLimits limits;
    const char* bad = nullptr;
    ReadServerLimits(p, &limits, &bad);

    std::string before[sizeof kNames / sizeof kNames[0]];
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (i < 3) {
            Read(kNames[i][0], kNames[i][1], 1, p);
            Read(kNames[i][0], kNames[i][1], 3, p);
        }
        before[i] = Read(kNames[i][0], kNames[i][1], 4096, p);
        if (i == 6) IniGetInt(kNames[i][0], kNames[i][1], -7, p);
    }

    // A key of its own: nothing in the file before names it unless the input
    // happens to hold its name.
    std::string lower((const char*)data, size);
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    const bool fresh = lower.find("fzkey") == std::string::npos;
    if (!IniWriteString("Option", "FzKey", "value 1", p)) fuzz::Broken("the write failed");
    if (Read("option", "fzkey", 256, p) != "value 1") fuzz::Broken("a written key reads back wrong");
    if (fresh) {
        for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
            if (Read(kNames[i][0], kNames[i][1], 4096, p) != before[i])
                fuzz::Broken("a write changed another key");
    }
    // Written again: replaced in place.
    if (!IniWriteString("Option", "FzKey", "2", p)) fuzz::Broken("the second write failed");
    if (IniGetInt("Option", "FzKey", -1, p) != 2) fuzz::Broken("a rewritten key reads back wrong");
    return 0;
}
