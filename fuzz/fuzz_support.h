// Small helpers shared by the fuzz targets: taking typed pieces off the
// front of the fuzzer's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexa::fuzz {

class InputReader {
  public:
    InputReader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    std::uint8_t byte() {
        if (rest_.empty()) {
            return 0;
        }
        const std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }

    // The next `length` bytes (fewer when the input ends) as text.
    std::string text(std::size_t length) {
        const std::size_t n = length < rest_.size() ? length : rest_.size();
        std::string out(reinterpret_cast<const char*>(rest_.data()), n);
        rest_ = rest_.subspan(n);
        return out;
    }

    // Text up to the next zero byte, which is consumed.
    std::string field() {
        std::string out;
        while (!rest_.empty()) {
            const std::uint8_t b = byte();
            if (b == 0) {
                break;
            }
            out.push_back(static_cast<char>(b));
        }
        return out;
    }

    std::span<const std::uint8_t> rest() const { return rest_; }
    bool empty() const { return rest_.empty(); }

  private:
    std::span<const std::uint8_t> rest_;
};

// Stops the run with a message the fuzzer reports as a crash.
[[noreturn]] void fail(const char* what);

// A new folder on tmpfs (/dev/shm/<prefix>-XXXXXX), removed with everything
// in it when the fuzzer exits normally.
std::string temporaryFolder(const char* prefix);

}  // namespace vexa::fuzz
