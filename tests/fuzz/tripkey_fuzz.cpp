// Fuzz target: the trip-key file "trip" (identity/tripkey) read from an
// arbitrary file. The key read must be terminated within its field; when the
// file was taken, saving that key and reading it again gives it back.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/boundedcopy.h"
#include "base/myrecord.h"
#include "fuzz_support.h"
#include "identity/tripkey.h"

namespace {

fuzz::SilentFrontend g_fe;
std::string g_dir;

void Init() {
    if (!g_dir.empty()) return;
    g_frontend = &g_fe;
    g_dir = fuzz::ScratchDir("tripkey");
    CopyField(g_my.cDataDir, g_dir.c_str());
    g_my.savePass = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    fuzz::WriteFileBytes(g_dir + "/trip", data, size);
    std::memset(g_my.tripPass, 'x', sizeof g_my.tripPass);
    const bool ok = LoadTripKey();
    if (ok != (size < 255)) fuzz::Broken("a file was taken or refused for the wrong length");
    if (!std::memchr(g_my.tripPass, 0, sizeof g_my.tripPass))
        fuzz::Broken("the key is not terminated");
    if (!ok) return 0;

    const std::string key = g_my.tripPass;
    SaveTripKey();
    std::memset(g_my.tripPass, 'y', sizeof g_my.tripPass);
    const bool again = LoadTripKey();
    if (key.size() > 4) {
        if (!again || key != g_my.tripPass) fuzz::Broken("a saved key reads back wrong");
    } else if (again) {
        fuzz::Broken("a short key was kept in the file");
    }
    return 0;
}
