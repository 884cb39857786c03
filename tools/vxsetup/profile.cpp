/*
 * Reads the plotter entries of tov.ini through the functions of vx::app, reports on each in a row,
 * and returns the first one offered. readProfile() settles first whether the file can be read at
 * all, then goes through the names in the order allPlotterNames() gives. Trouble with one entry is
 * a warning and the walk goes on; a missing file, a UTF-16 file or no offered entry is a failure,
 * and the result is then empty.
 */
#include "profile.h"

#include <cstring>
#include <vector>

#include "host/host.h"
#include "win/kernel.h"

namespace vxsetup {

namespace {

using vx::app::DeviceEntry;

std::string lineOf(const char* section, const char* key) {
    const platform::ProfileSource s = platform::profileSource(vx::app::PROFILE_FILE, section, key);
    return s.line > 0 ? "line " + std::to_string(s.line) + ": " : "";
}

// tov.ini as the program reads it; the plotter it would serve first.
} // namespace

std::optional<Plotter> readProfile(Rows& rows) {
    const platform::ProfileSource file =
        platform::profileSource(vx::app::PROFILE_FILE, nullptr, nullptr);
    if (!file.exists) {
        rows.fail("tov.ini", file.path + ": no such file",
                  "vxsetup init NAME --port PATH makes a home with one, or copy "
                  "/usr/share/doc/vessaro/examples/tov.ini there");
        return std::nullopt;
    }
    if (file.wide) {
        rows.fail("tov.ini", file.path + ": saved as UTF-16 (\"Unicode\"), which is not read",
                  "save it as ANSI or UTF-8 (iconv -f UTF-16 -t UTF-8)");
        return std::nullopt;
    }
    rows.ok("tov.ini", file.path);
    std::optional<Plotter> first;
    int offered = 0;
    // How many names fit in the program's buffer. The two lists are matched by index, so they must
    // keep the same order: with 40 read out of 42, entries 40 and 41 are past the end.
    const std::size_t read = vx::app::plotterNames(vx::app::PLOTTER_KEYS_SIZE).size();
    const std::vector<std::string> names = vx::app::allPlotterNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& key = names[i];
        const std::string row = "plotter " + key;
        const std::string where = lineOf(vx::app::PLOTTERS_SECTION, key.c_str());
        if (i >= read) {
            rows.warn(row,
                      where + "past the " + std::to_string(vx::app::PLOTTER_KEYS_SIZE) +
                          " bytes of plotter names the program reads: never offered",
                      "remove the plotters not in use from [plotters], or shorten their names");
            continue;
        }
        if (key.find(',') != std::string::npos) {
            rows.warn(row, where + "the name has a comma: passed over",
                      "rename the entry without a comma");
            continue;
        }
        char value[VALUE_SIZE] = {};
        GetPrivateProfileString(vx::app::PLOTTERS_SECTION, key.c_str(), "", value, sizeof value,
                                vx::app::PROFILE_FILE);
        DeviceEntry entry;
        if (!vx::app::parseDeviceEntry(value, &entry)) {
            rows.warn(row, where + "cannot read \"" + value + "\": passed over",
                      "write seven fields NUMBER,X,Y,Z,N,0,PORT (for example "
                      "9999,0.0,0.0,0.0,0,0,COM1:)");
            continue;
        }
        // A state the entry may well be in, so the row is OK; like the entries passed over above,
        // it leaves offered unchanged.
        if (entry.offered != 0) {
            rows.ok(row, where + "not offered (sixth field " + std::to_string(entry.offered) +
                             "): passed over");
            continue;
        }
        ++offered;
        // The same test as Plotter::noDeviceNumber(), made here before there is a Plotter; the two
        // must stay alike.
        const bool none = entry.number == vx::app::DEVICE_NONE || entry.number == -1;
        // The port and the line settings are joined: COM1: gives "COM1:9600,e,8,1" without a
        // device number and "COM1:9600,n,8,1" with one.
        Plotter p{key, entry, std::string(entry.port) + (none ? "9600,e,8,1" : "9600,n,8,1")};
        // Cutting off the length of the port leaves the settings alone: "COM1: at 9600,n,8,1". The
        // row must be written before first is set below, as an empty first is what marks this
        // entry as served.
        rows.ok(row, where +
                         (none ? std::string("no device number")
                               : "device number " + std::to_string(entry.number)) +
                         ", " + entry.port + " at " + p.settings.substr(std::strlen(entry.port)) +
                         (first ? "" : "; served"));
        if (!first) {
            first = p;
        }
    }
    if (offered == 0) {
        rows.fail("plotters", "no entry of [plotters] is offered: the program ends at start",
                  "give one entry 0 as its sixth field");
    } else if (offered > 1) {
        // Only a warning: the first of them is still returned, so the caller has a plotter to go
        // on with.
        rows.warn("plotters",
                  std::to_string(offered) +
                      " offered: the link starts only once one is picked in Devices, and a "
                      "service never picks",
                  "offer one plotter per home (sixth field 0), a home for each plotter");
    }
    return first;
}

bool Plotter::noDeviceNumber() const {
    return entry.number == vx::app::DEVICE_NONE || entry.number == -1;
}

} // namespace vxsetup
