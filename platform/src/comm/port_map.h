// From a port text ("COM1:") to the device behind it, as the Vessaro home
// maps it.
#pragma once

#include <string>
#include <string_view>

namespace platform::comm {

// The port text in one spelling: "com1", "COM1" and "COM1:" all give "COM1".
// A text that names no COM port is only upper-cased.
std::string portKey(std::string_view portText);
// The n of "COMn" or "COMn:" (any case, n from 1 to 9); 0 for any other text.
int comNumber(std::string_view text);

struct PortTarget {
    enum class Kind {
        None,    // the text names no port, or its entry cannot be read
        Device,  // a host device path
        Network, // a tcp:// or rfc2217:// address
    };
    Kind kind = Kind::None;
    std::string where;
    // No entry: where is /dev/ttyS<N-1>, and entry the path that would be it.
    bool fallback = false;
    std::string entry;
};

// HOME/dosdevices/comN: a symbolic link gives its target device, a regular
// file the address on its first line; no entry gives /dev/ttyS<N-1>.
PortTarget resolvePort(std::string_view portText);

} // namespace platform::comm
