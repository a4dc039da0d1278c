// Fuzz target: the INI reader and writer (common/ini) on an arbitrary file.
//
// The input is written as the client's "quorvin.ini" and read the way the
// programs read it: the client's whole configuration (ReadConfig), the
// server's limits (ReadServerLimits), and single keys with small and large
// buffers. Then a key is written into the same file and must read back as
// written, with every other read unchanged when the key is a new one.
//
// The single keys are looked up in the file loaded once (IniLoad): a read by
// path is that same load and look-up, and reading the file from the disk for
// every key made this target a tenth as fast as the others. One read by path
// each of a text and a number, which must agree with the loaded file, keeps
// that way covered.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/config.h"
#include "base/boundedcopy.h"
#include "base/myrecord.h"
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

std::string Read(const IniText& ini, const char* section, const char* key, size_t size) {
    std::string out(size, '\x7f');
    const size_t n = IniGetString(ini, section, key, "dflt", &out[0], size);
    // A value may hold NUL bytes of the file: they are copied and counted.
    if (n >= size || out[n] != '\0') fuzz::Broken("IniGetString overran its buffer");
    return out.substr(0, n);
}

IniText Load(const char* path) {
    IniText ini;
    if (!IniLoad(path, &ini)) fuzz::Broken("the file written could not be read");
    return ini;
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

    const size_t kKeys = sizeof kNames / sizeof kNames[0];
    const IniText ini = Load(p);
    // Room for any value of the file or the default, and no more, so that
    // an overrun of the buffer is seen.
    const size_t whole = size + 8;
    std::string before[kKeys];
    for (size_t i = 0; i < kKeys; ++i) {
        if (i < 3) {
            Read(ini, kNames[i][0], kNames[i][1], 1);
            Read(ini, kNames[i][0], kNames[i][1], 3);
        }
        before[i] = Read(ini, kNames[i][0], kNames[i][1], whole);
        if (i == 6) IniGetInt(ini, kNames[i][0], kNames[i][1], -7);
    }
    // By path: the same answers.
    {
        std::string out(whole, '\0');
        const size_t n = IniGetString(kNames[0][0], kNames[0][1], "dflt", &out[0], out.size(), p);
        if (out.substr(0, n) != before[0]) fuzz::Broken("a read by path differs from the loaded file");
        if (IniGetInt(kNames[6][0], kNames[6][1], -7, p) != IniGetInt(ini, kNames[6][0], kNames[6][1], -7))
            fuzz::Broken("a number read by path differs from the loaded file");
    }

    // A key of its own: nothing in the file before names it unless the input
    // happens to hold its name.
    std::string lower((const char*)data, size);
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    const bool fresh = lower.find("fzkey") == std::string::npos;
    if (!IniWriteString("Option", "FzKey", "value 1", p)) fuzz::Broken("the write failed");
    const IniText after = Load(p);
    if (Read(after, "option", "fzkey", 256) != "value 1") fuzz::Broken("a written key reads back wrong");
    if (fresh) {
        for (size_t i = 0; i < kKeys; ++i)
            if (Read(after, kNames[i][0], kNames[i][1], whole) != before[i])
                fuzz::Broken("a write changed another key");
    }
    // Written again: replaced in place.
    if (!IniWriteString("Option", "FzKey", "2", p)) fuzz::Broken("the second write failed");
    if (IniGetInt(Load(p), "Option", "FzKey", -1) != 2) fuzz::Broken("a rewritten key reads back wrong");
    return 0;
}
