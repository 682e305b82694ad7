// Replays fuzz inputs without libFuzzer: every file named on the command
// line, or found (sorted) in a folder named there, goes once through
// LLVMFuzzerTestOneInput. A fault shows as it would in the fuzzer (a crash,
// an abort or a sanitizer report); a clean run prints how many inputs ran.
//
// With --mutants=N it then runs N inputs made from those by a fixed
// sequence of mutations drawn from --seed=S (bit flips, boundary values,
// chunks erased, repeated or spliced from another input, at most
// --max-len=L bytes). The sequence depends on the inputs and the seed
// alone, never on coverage or timing, so a run over the same inputs tries
// the same inputs every time, whatever the library's threads do. Each
// mutant is written to --keep=FILE before it runs, and the file is removed
// after a clean run, so the input that stopped a run is left there.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {
using Bytes = std::vector<uint8_t>;

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& argument) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argument)) {
        for (const auto& entry : std::filesystem::directory_iterator(argument))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(argument);
    }
    return files;
}

Bytes contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

// splitmix64: the same numbers from the same seed on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t bound) { return bound == 0 ? 0 : size_t(next() % bound); }

private:
    uint64_t state;
};

// Values that sit on the edges parsers and arithmetic get wrong.
constexpr uint32_t kBoundaries[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

void writeBoundary(Bytes& bytes, Random& random) {
    const size_t width = size_t(1) << random.below(3);  // 1, 2 or 4 bytes
    if (bytes.size() < width) return;
    const size_t at = random.below(bytes.size() - width + 1);
    const uint32_t value = kBoundaries[random.below(std::size(kBoundaries))];
    const bool bigEndian = random.next() & 1;
    for (size_t i = 0; i < width; ++i) {
        const size_t shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes[at + i] = uint8_t(value >> shift);
    }
}

void mutateOnce(Bytes& bytes, const std::vector<Bytes>& inputs, Random& random) {
    if (bytes.empty()) {
        bytes.push_back(uint8_t(random.next()));
        return;
    }
    const size_t at = random.below(bytes.size());
    switch (random.below(7)) {
    case 0: bytes[at] ^= uint8_t(1u << random.below(8)); break;
    case 1: bytes[at] = uint8_t(random.next()); break;
    case 2: bytes[at] = uint8_t(bytes[at] + int(random.below(33)) - 16); break;
    case 3: writeBoundary(bytes, random); break;
    case 4: {  // erase a chunk
        const size_t length = 1 + random.below(std::min<size_t>(bytes.size() - at, 64));
        bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + length));
        break;
    }
    case 5: {  // repeat a chunk of the input elsewhere in it
        const size_t from = random.below(bytes.size());
        const size_t length = 1 + random.below(std::min<size_t>(bytes.size() - from, 64));
        const Bytes chunk(bytes.begin() + long(from), bytes.begin() + long(from + length));
        bytes.insert(bytes.begin() + long(at), chunk.begin(), chunk.end());
        break;
    }
    default: {  // the rest from another input
        const Bytes& other = inputs[random.below(inputs.size())];
        if (other.empty()) break;
        const size_t from = random.below(other.size());
        bytes.resize(at);
        bytes.insert(bytes.end(), other.begin() + long(from), other.end());
        break;
    }
    }
}

Bytes mutantOf(const std::vector<Bytes>& inputs, Random& random, size_t maxLength) {
    Bytes bytes = inputs[random.below(inputs.size())];
    const size_t rounds = 1 + random.below(5);
    for (size_t i = 0; i < rounds; ++i) mutateOnce(bytes, inputs, random);
    if (bytes.size() > maxLength) bytes.resize(maxLength);
    return bytes;
}

struct Options {
    unsigned long long mutants = 0;
    unsigned long long seed = 1;
    size_t maxLength = 4096;
    std::string keep;
    std::vector<std::string> paths;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](const char* name) -> const char* {
            const size_t length = std::strlen(name);
            return argument.compare(0, length, name) == 0 ? argv[i] + length : nullptr;
        };
        if (const char* v = value("--mutants=")) options.mutants = std::strtoull(v, nullptr, 10);
        else if (const char* v = value("--seed=")) options.seed = std::strtoull(v, nullptr, 10);
        else if (const char* v = value("--max-len=")) options.maxLength = std::strtoull(v, nullptr, 10);
        else if (const char* v = value("--keep=")) options.keep = v;
        else if (argument.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "replay: unknown option %s\n", argv[i]);
            return false;
        } else options.paths.push_back(argument);
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    Options options;
    if (!parse(argc, argv, options)) return 2;
    std::vector<Bytes> inputs;
    for (const std::string& path : options.paths) {
        if (!std::filesystem::exists(path)) {
            std::fprintf(stderr, "replay: %s does not exist\n", path.c_str());
            return 2;
        }
        for (const auto& file : inputsOf(path)) {
            std::fprintf(stderr, "replay: %s\n", file.c_str());
            Bytes bytes = contentsOf(file);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            inputs.push_back(std::move(bytes));
        }
    }
    std::fprintf(stderr, "replay: %zu inputs, no fault\n", inputs.size());
    if (options.mutants == 0) return 0;
    if (inputs.empty()) inputs.emplace_back();
    Random random(options.seed);
    for (unsigned long long i = 0; i < options.mutants; ++i) {
        Bytes mutant = mutantOf(inputs, random, options.maxLength);
        if (!options.keep.empty() && !writeFile(options.keep, mutant)) {
            std::fprintf(stderr, "replay: cannot write %s\n", options.keep.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(mutant.data(), mutant.size());
    }
    if (!options.keep.empty()) std::filesystem::remove(options.keep);
    std::fprintf(stderr, "replay: %llu mutants from seed %llu, no fault\n", options.mutants, options.seed);
    return 0;
}
