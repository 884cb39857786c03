/*
 * While a LogCapture lives, the log sink appends lines to it; take() hands them over and empties
 * it.
 */
#include <utility>

#include "host/log_sink.h"
#include "testing/core.h"

platform::test::LogCapture::LogCapture() {
    log::setSink([this](const std::string& line) { lines_.push_back(line); });
}

platform::test::LogCapture::~LogCapture() {
    log::setSink({});
}

std::vector<std::string> platform::test::LogCapture::take() {
    return std::exchange(lines_, {});
}
