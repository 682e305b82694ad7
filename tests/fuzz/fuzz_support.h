// Helpers shared by the fuzz targets: reading typed values from the
// fuzzer's bytes, a per-process scratch folder (the library takes paths, so
// media inputs go through files), and the check that stops a run when a
// result breaks its documented contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace fuzzsupport {

// Consumes the input from the front; once it is used up every value is 0,
// so any input is a complete program of calls.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool empty() const { return offset >= size; }
    uint8_t byte();
    uint32_t u32();
    uint64_t u64();
    // A value in [low, high], spread over the range.
    int32_t inRange(int32_t low, int32_t high);
    // A 32-bit value that is mostly small and sometimes one of the values
    // that break arithmetic (0, -1, INT_MIN, INT_MAX, 1 << 15, ...).
    int32_t size32(int32_t usualMax);
    int64_t time64();
    float rate32();
    bool flag() { return byte() & 1; }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

// A folder of this process's own under the system's temporary folder,
// removed at exit.
const std::filesystem::path& scratchDir();
// Writes the bytes to scratchDir()/name and returns the path.
std::filesystem::path writeScratch(const std::string& name, const uint8_t* data, size_t size);

// Stops the run with a message when `code` is not one of `allowed`: a
// result outside an operation's documented list is a fault.
void expectOneOf(const char* operation, int64_t code, std::initializer_list<int64_t> allowed);
// Stops the run with a message.
[[noreturn]] void fail(const char* what);

}  // namespace fuzzsupport
