/*
 * Changes an environment variable for the life of an object, and sends standard output and error
 * into temporary files while a function runs, then puts both back and returns the text.
 */
#include "support/env.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "support/home.h"

namespace vxtest {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        // Copied before the change, because setenv and unsetenv may invalidate what getenv
        // returned.
        saved_ = old;
        had_ = true;
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), saved_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

namespace {

// The stream's descriptor sent to a fresh file for a while.
class Redirect {
  public:
    explicit Redirect(int fd) : fd_(fd) {
        char path[] = "/tmp/vessaro-stream-XXXXXX";
        file_ = ::mkstemp(path);
        path_ = path;
        saved_ = ::dup(fd);
        ::dup2(file_, fd);
    }
    std::string finish() {
        // Text still buffered must reach the file before the descriptor is switched back, or it
        // would go to the real stream.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        ::close(file_);
        std::string text = TempHome::readFile(path_);
        ::unlink(path_.c_str());
        return text;
    }

  private:
    int fd_;
    int file_ = -1;
    int saved_ = -1;
    std::string path_;
};

} // namespace

CapturedStreams captureStreams(void (*run)(void* context), void* context) {
    // Output buffered earlier would otherwise turn up in the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    Redirect out(STDOUT_FILENO);
    Redirect err(STDERR_FILENO);
    run(context);
    CapturedStreams got;
    got.err = err.finish();
    got.out = out.finish();
    return got;
}

} // namespace vxtest
