// The trip's DES crypt against OpenSSL's DES_fcrypt on the same keys and salts.
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstdio>
#include <vector>

#include "identity/trip.h"

namespace {

// One benchmark input: an 8-character key with its terminator, and a 2-character salt that has no
// terminator of its own.
struct Input {
    char key[9];
    char salt[2];
};

const std::vector<Input>& Inputs() {
    // Built once, on the first call. The generator starts from the fixed seed 12345, so every run
    // and every benchmark gets the same 1024 inputs, and both crypts are timed on identical keys.
    static std::vector<Input> inputs = [] {
        const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::vector<Input> v(1024);
        unsigned x = 12345;
        for (Input& in : v) {
            for (int i = 0; i < 8; i++) {
                x = x * 1103515245u + 12345u;
                // Bits 16 and up of the generator state, taken mod 64, pick one of the 64 alphabet
                // characters; the index never reaches the terminator.
                in.key[i] = alphabet[(x >> 16) % 64];
            }
            in.key[8] = 0;
            // The salt copies the key's second and third characters, so it comes from the same
            // alphabet.
            in.salt[0] = in.key[1];
            in.salt[1] = in.key[2];
        }
        return v;
    }();
    return inputs;
}

void BM_TradCrypt(benchmark::State& state) {
    const auto& in = Inputs();
    // The 13 characters of a traditional crypt result plus the terminator.
    char out[14];
    size_t i = 0;
    for (auto _ : state) {
        // Masking with 1023 cycles through the 1024 inputs, because 1024 is a power of two. After
        // input 1023 it goes back to input 0, with no bounds check needed.
        const Input& k = in[i++ & 1023];
        TradCrypt(k.key, k.salt, out);
        // Keeps the compiler from discarding the crypt call as unused.
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TradCrypt);

void BM_DES_fcrypt(benchmark::State& state) {
    const auto& in = Inputs();
    char out[14];
    size_t i = 0;
    for (auto _ : state) {
        const Input& k = in[i++ & 1023];
        DES_fcrypt(k.key, k.salt, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DES_fcrypt);

void BM_MakeTrip(benchmark::State& state) {
    const auto& in = Inputs();
    char trip[11];
    size_t i = 0;
    for (auto _ : state) {
        MakeTrip(in[i++ & 1023].key, trip);
        benchmark::DoNotOptimize(trip);
    }
}
BENCHMARK(BM_MakeTrip);

}  // namespace

BENCHMARK_MAIN();
