// Where the tests find the built programs and the source tree.
#pragma once

#include <string>

namespace vxtest {

inline std::string binaryDir() {
    return VX_BINARY_DIR;
}
inline std::string sourceDir() {
    return VX_SOURCE_DIR;
}
inline std::string vessaroExe() {
    return binaryDir() + "/vessaro";
}
inline std::string plotterExe() {
    return binaryDir() + "/tools/vxplotter";
}
inline std::string vxjobsExe() {
    return binaryDir() + "/tools/vxjobs";
}

} // namespace vxtest
