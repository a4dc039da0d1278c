// The account key behind each friend check ("36" answered with a signed
// challenge): reading the key block from the account file and parsing it for
// every check, against AccountPrivateKey, which reads the block but parses it
// only when it changed. Each iteration also signs one 32-byte challenge, as
// the check does.
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/frontend.h"
#include "base/myrecord.h"
#include "identity/account.h"

namespace {

// Message boxes go to standard error: a bench run has nobody to answer them.
class PrintingFrontend : public Frontend {
public:
    int MessageBox(const char* text, const char* title, unsigned) override {
        std::fprintf(stderr, "[%s] %s\n", title, text);
        return QID_OK;
    }
};

// A scratch data directory holding one account, opened in g_my.
struct Account {
    PrintingFrontend fe;
    std::filesystem::path dir;
    bool ok = false;

    Account() {
        g_frontend = &fe;
        char tmpl[] = "/tmp/quorvin-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        std::memset(&g_my, 0, sizeof g_my);
        std::snprintf(g_my.cDataDir, sizeof g_my.cDataDir, "%s", dir.string().c_str());
        ok = SearchTripInFile("BenchTrip1") == 0 && g_my.cQorFilePath[0];
    }
    ~Account() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Account& TheAccount() {
    static Account a;
    return a;
}

bool Sign(RSA* key) {
    static const unsigned char challenge[33] = "0123456789abcdef0123456789abcdef";
    unsigned char sig[512];
    return key && RSA_size(key) <= (int)sizeof sig &&
           RSA_private_encrypt(32, challenge, sig, key, RSA_PKCS1_PADDING) > 0;
}

void ParseEachCheck(benchmark::State& state) {
    if (!TheAccount().ok) return state.SkipWithError("no account could be made");
    for (auto _ : state) {
        char pem[1024] = {0};
        RSA* key = GetPriKeyFromQor(pem) ? PriKeyFromText(pem) : nullptr;
        if (!Sign(key)) return state.SkipWithError("no signature");
        RSA_free(key);
    }
}
BENCHMARK(ParseEachCheck);

void KeptKey(benchmark::State& state) {
    if (!TheAccount().ok) return state.SkipWithError("no account could be made");
    for (auto _ : state)
        if (!Sign(AccountPrivateKey())) return state.SkipWithError("no signature");
}
BENCHMARK(KeptKey);

}  // namespace

BENCHMARK_MAIN();
