/*
 * Times enciphering and deciphering a 64-character text, hashing it to SHA-1 hex and making 16
 * characters of random text, on fixed inputs, with one call per benchmark iteration whose result
 * DoNotOptimize keeps from being optimized away.
 */
#include "core/RandomText.h"
#include "core/TextCipher.h"

#include <benchmark/benchmark.h>

namespace {

const std::string Key = "Horalis.session.proof.2026A!";
const std::string Text64(64, 'q');

void BM_EncipherText64(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(horalis::EncipherText(Text64, Key));
}
BENCHMARK(BM_EncipherText64);

void BM_DecipherText64(benchmark::State& state) {
    // The cipher text is made once, before the loop, so only deciphering is timed.
    const std::string cipher = horalis::EncipherText(Text64, Key);
    for (auto _ : state)
        benchmark::DoNotOptimize(horalis::DecipherText(cipher, Key));
}
BENCHMARK(BM_DecipherText64);

void BM_SHA1Hex64(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(horalis::SHA1Hex(Text64));
}
BENCHMARK(BM_SHA1Hex64);

void BM_RandomText16(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(horalis::RandomText(16));
}
BENCHMARK(BM_RandomText16);

} // namespace

BENCHMARK_MAIN();
