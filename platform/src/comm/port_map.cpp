/*
 * Turns a port text into the host device or network address behind it, going by an entry under
 * dosdevices in the home directory. comNumber() alone decides what counts as a COM port, and
 * portKey() and resolvePort() build on its answer. The kind of entry on disk then picks the
 * result, which portDescription() makes readable. Nothing is cached, so each resolvePort() sees
 * the entry as it is now.
 */
#include "port_map.h"

#include <cctype>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

namespace platform::comm {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

int comNumber(std::string_view text) {
    // A fifth character can only be the colon: "COM10" fails on its '0', and "COM0" fails on its
    // digit.
    if (text.size() < 4 || text.size() > 5) {
        return 0;
    }
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i]) {
            return 0;
        }
    }
    if (text.size() == 5 && text[4] != ':') {
        return 0;
    }
    const char digit = text[3];
    return digit >= '1' && digit <= '9' ? digit - '0' : 0;
}

std::string portKey(std::string_view portText) {
    if (const int n = comNumber(portText); n != 0) {
        return "COM" + std::to_string(n);
    }
    std::string key(portText);
    for (char& c : key) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return key;
}

PortTarget resolvePort(std::string_view portText) {
    const int n = comNumber(portText);
    if (n == 0) {
        return {};
    }
    const std::string entry = platform::homeDir() + "/dosdevices/com" + std::to_string(n);
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is gone still counts and does not
    // fall back to /dev/ttyS.
    if (::lstat(entry.c_str(), &st) != 0) {
        return {PortTarget::Kind::Device, "/dev/ttyS" + std::to_string(n - 1), true, entry};
    }
    if (S_ISLNK(st.st_mode) || S_ISCHR(st.st_mode)) {
        // Opening the link itself reaches its target, relative links included.
        return {PortTarget::Kind::Device, entry, false, entry};
    }
    if (!S_ISREG(st.st_mode)) {
        return {};
    }
    // A file that cannot be read leaves the line empty, which ends as no port.
    std::ifstream in(entry);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    if (startsWith(line, "tcp://") || startsWith(line, "rfc2217://")) {
        return {PortTarget::Kind::Network, line, false, entry};
    }
    return {};
}

} // namespace platform::comm

std::string platform::portDescription(std::string_view portText) {
    const comm::PortTarget target = comm::resolvePort(portText);
    if (target.kind != comm::PortTarget::Kind::Device) {
        return target.where;
    }
    char linked[4096];
    // readlink writes no terminating zero, so its count gives the length.
    const ssize_t n = ::readlink(target.where.c_str(), linked, sizeof linked - 1);
    if (n <= 0) {
        return target.where;
    }
    return target.where + " -> " + std::string(linked, static_cast<std::size_t>(n));
}
