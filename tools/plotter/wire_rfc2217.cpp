// The RFC 2217 server side of the simulator: a serial device server whose
// port has the plotter behind it.
#include "wire.h"

namespace plotter {

std::unique_ptr<Transport> listenRfc2217(const Options&, std::string* error) {
    *error = "--rfc2217-listen is not available yet";
    return nullptr;
}

} // namespace plotter
