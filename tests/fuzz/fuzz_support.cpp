/*
 * Turns raw fuzz bytes into sizes, times and rates, keeps a scratch folder for the process, and
 * aborts the run when a check fails. The typed reads all come down to byte(), which moves one
 * offset, so adding or dropping a read shifts what later reads see. size32, time64 and rate32
 * spend a first byte on choosing between an ordinary range and rarer edge values.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

namespace fuzzsupport {

uint8_t ByteReader::byte() {
    return offset < size ? data[offset++] : 0;
}

uint32_t ByteReader::u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
    return value;
}

uint64_t ByteReader::u64() {
    return (uint64_t{u32()} << 32) | u32();
}

int32_t ByteReader::inRange(int32_t low, int32_t high) {
    // Widened to 64 bits because the full int32_t range spans 2^32. low must not be above high:
    // high == low - 1 would make the divisor below 0.
    uint64_t span = static_cast<uint64_t>(int64_t{high} - low) + 1;
    // The span decides how much input is used: one, two or four bytes. For inRange(1, 120) a byte
    // of 130 gives 130 % 120 = 10, so 11.
    uint32_t raw = span <= 256 ? byte() : span <= 65536 ? (uint32_t{byte()} << 8 | byte()) : u32();
    return static_cast<int32_t>(low + static_cast<int64_t>(raw % span));
}

int32_t ByteReader::size32(int32_t usualMax) {
    static constexpr int32_t kBreakers[] = {0, -1, -2, 1, 2, 3, INT_MIN, INT_MAX, 1 << 15, (1 << 15) + 1,
                                            46341, 65536, 40000, -65536, 1 << 30};
    uint8_t selector = byte();
    // Used-up input gives selector 0 and so the value 1, not 0.
    if (selector < 224) return inRange(1, usualMax);
    return kBreakers[selector % (sizeof kBreakers / sizeof kBreakers[0])];
}

int64_t ByteReader::time64() {
    uint8_t selector = byte();
    if (selector < 200) return inRange(0, 100000);
    // The two quotients sit on either side of the point where multiplying by 10000 overflows
    // int64_t.
    static constexpr int64_t kTimes[] = {-1, -1000000, INT64_MIN, INT64_MAX, INT64_MAX / 10000,
                                         INT64_MAX / 10000 + 1, 0};
    if (selector < 240) return kTimes[selector % (sizeof kTimes / sizeof kTimes[0])];
    return static_cast<int64_t>(u64());
}

float ByteReader::rate32() {
    uint8_t selector = byte();
    if (selector < 200) return static_cast<float>(inRange(1, 120));
    static const float kRates[] = {0.0f,       -25.0f, std::numeric_limits<float>::quiet_NaN(),
                                   INFINITY,   -INFINITY, std::numeric_limits<float>::denorm_min(),
                                   1e6f,       1.1e6f, 29.97f, 0.5f};
    if (selector < 240) return kRates[selector % (sizeof kRates / sizeof kRates[0])];
    uint32_t bits = u32();
    float value;
    // Copying the bits lets NaNs, infinities and denormals through unchanged.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

namespace {
std::filesystem::path makeScratchDir() {
    // The process id keeps fuzzers running side by side out of each other's files.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("corvane-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratchDir(), ignored);
    });
    return dir;
}
}  // namespace

const std::filesystem::path& scratchDir() {
    // Built once, on the first call, even when two threads arrive together.
    static const std::filesystem::path dir = makeScratchDir();
    return dir;
}

std::filesystem::path writeScratch(const std::string& name, const uint8_t* data, size_t size) {
    std::filesystem::path path = scratchDir() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fail("cannot write the scratch input");
    return path;
}

void expectOneOf(const char* operation, int64_t code, std::initializer_list<int64_t> allowed) {
    for (int64_t value : allowed)
        if (code == value) return;
    std::fprintf(stderr, "fuzz: %s returned %lld, not one of its documented codes\n", operation,
                 static_cast<long long>(code));
    std::abort();
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    // abort() skips exit handlers, so the scratch folder stays behind after a fault.
    std::abort();
}

}  // namespace fuzzsupport
