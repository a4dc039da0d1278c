// Fuzz target: the account files (identity/account) read from arbitrary
// files: the registry "trip.txt" (FindTrip, SearchTripInFile), the account
// file it names (GetPriKeyFromQor, GetPubKeyFromQor and the parse of the key
// blocks read) and the account's friend list "friend.qrf"
// (GetPubKeyFromTrip).
//
// Input: four parts separated by lines "%%": the trip sought and the
// friend's trip on two lines, the registry, the account file, the friend
// list. A registry that does not hold the trip would make a new account with
// a new key pair; that is not parsing and is left out: SearchTripInFile runs
// only for a trip FindTrip found, and must then leave the registry as it was.
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/boundedcopy.h"
#include "base/myrecord.h"
#include "fuzz_support.h"
#include "identity/account.h"
#include "platform/platform.h"

namespace {

fuzz::SilentFrontend g_fe;
std::string g_dir;

void Init() {
    if (!g_dir.empty()) return;
    g_frontend = &g_fe;
    g_dir = fuzz::ScratchDir("account");
    CopyField(g_my.cDataDir, g_dir.c_str());
}

std::vector<std::string> Parts(const uint8_t* data, size_t size) {
    const std::string all((const char*)data, size);
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < 3) {
        const size_t end = all.find("\n%%\n", at);
        if (end == std::string::npos) break;
        out.push_back(all.substr(at, end - at));
        at = end + 4;
    }
    out.push_back(all.substr(at));
    out.resize(4);
    return out;
}

bool WriteThrough(const char* enginePath, const std::string& text) {
    FILE* f = plat::OpenFile(enginePath, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string FileText(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

void CheckTerminated(const char* buf, size_t size, const char* what) {
    if (!std::memchr(buf, 0, size)) fuzz::Broken(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    const std::vector<std::string> part = Parts(data, size);
    const size_t nl = part[0].find('\n');
    const std::string trip = part[0].substr(0, nl);
    const std::string friendTrip = nl == std::string::npos ? trip : part[0].substr(nl + 1);
    if (trip.find('\0') != std::string::npos || friendTrip.find('\0') != std::string::npos)
        return 0;  // the callers pass C strings

    const std::string registry = g_dir + "/trip.txt";
    fuzz::WriteFileBytes(registry, (const uint8_t*)part[1].data(), part[1].size());
    g_my.cQorFilePath[0] = '\0';
    g_my.cAccountDir[0] = '\0';

    const int found = FindTrip(trip.c_str());
    if (found == 0) {
        if (SearchTripInFile(trip.c_str()) != 0) fuzz::Broken("a registered trip was not opened");
        if (FileText(registry) != part[1]) fuzz::Broken("opening an account changed the registry");
    } else if (found != 1) {
        fuzz::Broken("the registry could not be opened");
    }

    if (g_my.cAccountDir[0] && plat::MakeDir(g_my.cAccountDir)) {
        if (WriteThrough(g_my.cQorFilePath, part[2])) {
            char pri[1024] = {0};
            if (GetPriKeyFromQor(pri)) {
                if (RSA* k = PriKeyFromText(pri)) RSA_free(k);
            }
            CheckTerminated(pri, sizeof pri, "the private key block overran");
            char pub[512] = {0};
            if (GetPubKeyFromQor(pub, sizeof pub)) {
                if (RSA* k = PubKeyFromText(pub)) RSA_free(k);
            }
            CheckTerminated(pub, sizeof pub, "the public key block overran");
        }
        char path[400];
        std::snprintf(path, sizeof path, "%s\\friend.qrf", g_my.cAccountDir);
        if (WriteThrough(path, part[3])) {
            char pub[512] = {0};
            if (GetPubKeyFromTrip(friendTrip.c_str(), pub)) {
                if (RSA* k = PubKeyFromText(pub)) RSA_free(k);
            }
            CheckTerminated(pub, sizeof pub, "the friend's key block overran");
        }
    }

    // The next input starts from an empty data directory.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(g_dir, ec))
        std::filesystem::remove_all(e.path(), ec);
    return 0;
}
