// An environment variable set (or unset, for nullptr) for one scope.
#pragma once

#include <string>

namespace vxtest {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

// What the standard output and error streams receive while the function
// runs; each stream is flushed before it is given back.
struct CapturedStreams {
    std::string out;
    std::string err;
};
CapturedStreams captureStreams(void (*run)(void* context), void* context);
template <typename Run> CapturedStreams captureStreams(Run run) {
    return captureStreams([](void* context) { (*static_cast<Run*>(context))(); }, &run);
}

} // namespace vxtest
