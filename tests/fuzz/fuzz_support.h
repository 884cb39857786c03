// What every fuzz target shares: the platform started offscreen once per
// process, a temporary Vessaro home whose drive J: is the job folder, and a
// reader that takes the fuzzer's bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "win/types.h"

namespace vxfuzz {

using Bytes = std::vector<BYTE>;

// An invariant that does not hold: the fuzzer reports it as a crash.
[[noreturn]] inline void violated(const char* what, const char* file, int line) {
    std::fprintf(stderr, "invariant violated at %s:%d: %s\n", file, line, what);
    std::abort();
}
#define VX_CHECK(condition)                                                                        \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::vxfuzz::violated(#condition, __FILE__, __LINE__);                                    \
        }                                                                                          \
    } while (0)

// Starts the platform, makes the home and registers the program's resources;
// the job folder J:\ is the current folder afterwards.
void startOnce();
// What startOnce starts once the home is made: the window system and the
// program's resources, or nothing for a target of the core services only.
void startServices();

const std::string& homePath();
// The host folder behind J:.
const std::string& jobFolder();
// Empties the job folder (sub-folders too) and makes J:\ current again.
void clearJobFolder();

// Every file under the home outside the job folder, with its content.
std::map<std::string, std::string> filesOutsideJobFolder();

void writeHostFile(const std::string& path, const Bytes& content);

// The fuzzer's bytes, taken from the front; past the end everything is 0.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - pos_; }
    BYTE byte() { return empty() ? 0 : data_[pos_++]; }
    WORD word() { return static_cast<WORD>(byte() << 8 | byte()); }
    Bytes bytes(std::size_t count) {
        Bytes out;
        while (count-- > 0 && !empty()) {
            out.push_back(data_[pos_++]);
        }
        return out;
    }
    std::string text(std::size_t count) {
        const Bytes b = bytes(count);
        return std::string(b.begin(), b.end());
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace vxfuzz
