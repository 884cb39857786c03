// Where the diagnostic lines go instead of stderr while a test listens.
#pragma once

#include <functional>
#include <string>

namespace platform::log {

// Takes each line without its newline; an empty one restores stderr.
using Sink = std::function<void(const std::string& line)>;
void setSink(Sink sink);

} // namespace platform::log
