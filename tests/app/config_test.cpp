// The command line, the device entries of tov.ini, port settings and the
// Devices item texts: the parts of start-up that are plain text handling.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/startup.h"
#include "app/state.h"
#include "host/host.h"
#include "support/env.h"
#include "win/user.h"

namespace {

using namespace vx::app;

struct Placement {
    WORD x, y, width, height;
};
constexpr WORD DEF = CW_USEDEFAULT;

struct CommandLineCase {
    const char* line;
    Placement expected;
};

// The command line through the option reading as main() does it, on a
// desktop: the status it ends with (nullopt: the program starts), what it
// printed, and the service mode it leaves.
struct Options {
    std::optional<int> status;
    vxtest::CapturedStreams streams;
    bool service = false;
};
Options readOptions(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& w : words) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    Options got;
    got.streams = vxtest::captureStreams([&] {
        got.status = platform::readOptions(static_cast<int>(argv.size()), argv.data(), "9.87");
    });
    got.service = platform::serviceMode();
    platform::setServiceMode(false);
    return got;
}

TEST(CommandLine, PlacementFollowsTheWOption) {
    const CommandLineCase cases[] = {
        {"", {0, 0, DEF, DEF}},
        {"-w10 20 300 200", {10, 20, 300, 200}},
        // Nothing follows the letter: the next three go to y, width, height.
        {"-w 10 20 300", {0, 10, 20, 300}},
        {"-x -w5 6 7 8", {5, 6, 7, 8}},
        {"job -w5 6 7 8", {0, 0, DEF, DEF}},
        {"-W5 6 7 8", {0, 0, DEF, DEF}},
        // Fewer than three after -w: what is missing keeps its default.
        {"-w5 6", {5, 6, DEF, DEF}},
        {"-w5", {5, 0, DEF, DEF}},
        {"-w", {0, 0, DEF, DEF}},
        // A value that does not read leaves its default; reading goes on.
        {"-w1 x 30 40", {1, 0, 30, 40}},
        // "%u" into 16 bits wraps.
        {"-w65537 2 3 4", {1, 2, 3, 4}},
        // The option's three values are used up even when they look like options.
        {"-w1 -2 -x 9", {1, 65534, DEF, 9}},
        {"-a -b -w1 2 3 4 rest -w9 9 9 9", {1, 2, 3, 4}},
        {"  -w7\t8   9 10  ", {7, 8, 9, 10}},
        // The options with two dashes are skipped by the placement reading.
        {"--service -w10 20 300 200", {10, 20, 300, 200}},
        {"-w10 20 300 200 --service", {10, 20, 300, 200}},
    };
    const vxtest::ScopedEnv display("DISPLAY", ":0");
    for (const auto& c : cases) {
        App.windowX = App.windowY = 123;
        App.windowWidth = App.windowHeight = 456;
        const auto words = splitCommandLine(c.line);
        // The program starts on every one of them, with nothing said.
        const Options options = readOptions(words);
        EXPECT_EQ(options.status, std::nullopt) << c.line;
        EXPECT_EQ(options.streams.out + options.streams.err, "") << c.line;
        std::vector<char*> args;
        for (const auto& w : words) {
            args.push_back(const_cast<char*>(w.c_str()));
        }
        parseCommandLine(args);
        EXPECT_EQ(App.windowX, c.expected.x) << c.line;
        EXPECT_EQ(App.windowY, c.expected.y) << c.line;
        EXPECT_EQ(App.windowWidth, c.expected.width) << c.line;
        EXPECT_EQ(App.windowHeight, c.expected.height) << c.line;
    }
}

struct OptionCase {
    const char* line;
    std::optional<int> status;
    const char* out; // the start of what goes to stdout
    const char* err; // the start of what goes to stderr
    bool service;
};

TEST(CommandLine, TheOptionsWithTwoDashesEndStartOrChooseServiceMode) {
    const OptionCase cases[] = {
        {"--help", 0, "Usage: vessaro [--service] [-wX Y WIDTH HEIGHT]\n", "", false},
        {"-w1 2 3 4 --help", 0, "Usage: vessaro", "", false},
        {"--version", 0, "vessaro 9.87\n", "", false},
        {"--service", std::nullopt, "", "", true},
        {"--frobnicate", 2, "", "vessaro: Unknown option 'frobnicate'.\nUsage: vessaro", false},
        {"--service=yes", 2, "", "vessaro: Unexpected value after '--service'.\nUsage:", false},
        {"-- --help", 2, "", "vessaro: unexpected arguments after --\nUsage:", false},
        // One dash stays the placement's and the window system's.
        {"-h -v -service", std::nullopt, "", "", false},
    };
    const vxtest::ScopedEnv display("DISPLAY", ":0");
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.line);
        const Options got = readOptions(splitCommandLine(c.line));
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.streams.out.rfind(c.out, 0), 0u) << got.streams.out;
        EXPECT_EQ(got.streams.err.rfind(c.err, 0), 0u) << got.streams.err;
        if (*c.out == '\0') {
            EXPECT_EQ(got.streams.out, "");
        }
        if (*c.err == '\0') {
            EXPECT_EQ(got.streams.err, "");
        }
        EXPECT_EQ(got.service, c.service);
    }
}

struct DisplayCase {
    const char* display;
    const char* wayland;
    const char* platform;
    bool serviceOption;
    bool service;
    const char* platformAfter;
    std::optional<int> status = std::nullopt; // nullopt: the program starts
};

TEST(CommandLine, ServiceModeComesOnByItselfOffscreenWithoutADisplay) {
    const DisplayCase cases[] = {
        {nullptr, nullptr, "offscreen", false, true, "offscreen"},
        {":0", nullptr, "offscreen", false, false, "offscreen"},
        {nullptr, "wayland-0", "offscreen", false, false, "offscreen"},
        // A desktop's window system with no display: one line, and 69.
        {nullptr, nullptr, "xcb", false, false, "xcb", platform::EXIT_UNAVAILABLE},
        {nullptr, nullptr, nullptr, false, false, nullptr, platform::EXIT_UNAVAILABLE},
        {nullptr, nullptr, "wayland", false, false, "wayland", platform::EXIT_UNAVAILABLE},
        // Any other platform is the user's to choose.
        {nullptr, nullptr, "minimal", false, false, "minimal"},
        // --service without a display runs offscreen rather than fail.
        {nullptr, nullptr, nullptr, true, true, "offscreen"},
        {":0", nullptr, nullptr, true, true, nullptr},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(std::string(c.display ? c.display : "-") + " " +
                     (c.platform ? c.platform : "-") + (c.serviceOption ? " --service" : ""));
        const vxtest::ScopedEnv display("DISPLAY", c.display);
        const vxtest::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        const vxtest::ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        const Options got = readOptions(splitCommandLine(c.serviceOption ? "--service" : ""));
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.streams.err,
                  c.status ? "vessaro: error: no display: set DISPLAY, or run with --service\n"
                           : "");
        EXPECT_EQ(got.service, c.service);
        const char* after = std::getenv("QT_QPA_PLATFORM");
        EXPECT_STREQ(after, c.platformAfter);
    }
}

TEST(CommandLine, SplitsAtBlanksAfterAProgramName) {
    EXPECT_EQ(splitCommandLine(nullptr), std::vector<std::string>{"vessaro"});
    EXPECT_EQ(splitCommandLine(" a  b\tc "), (std::vector<std::string>{"vessaro", "a", "b", "c"}));
}

struct EntryCase {
    const char* value;
    bool usable;
    int number;
    int offered;
    const char* port;
};

TEST(DeviceEntry, ParsesSevenFieldsAndRefusesWhatCannotBeServed) {
    const EntryCase cases[] = {
        {"3,0,0,0,0,0,COM1:", true, 3, 0, "COM1:"},
        {"9999,1.5,2,3.25,7,0,COM2:", true, 9999, 0, "COM2:"},
        {"-1,0,0,0,0,1,COM3:", true, -1, 1, "COM3:"},
        // The port text ends at the first blank.
        {"4,0,0,0,0,0,COM4: trailing", true, 4, 0, "COM4:"},
        {"4,0,0,0,0,0,COM12345678901:", true, 4, 0, "COM12345678901:"}, // 15 characters
        // The number is read into 16 bits.
        {"75535,0,0,0,0,0,COM5:", true, 9999, 0, "COM5:"},
        {"-32769,0,0,0,0,0,COM5:", true, 32767, 0, "COM5:"},
        // Does not reach the sixth field.
        {"", false, 0, 0, ""},
        {"3,0,0,0,0", false, 0, 0, ""},
        {"garbage", false, 0, 0, ""},
        {"3;0;0;0;0;0;COM1:", false, 0, 0, ""},
        // Parses, but no port text could be opened or read back from the menu.
        {"3,0,0,0,0,0", false, 0, 0, ""},
        {"3,0,0,0,0,0,COM123456789012:", false, 0, 0, ""}, // 16 characters: never cut
        {"3,0,0,0,0,0,COM1:,x", false, 0, 0, ""},
        {"3,0,0,0,0,0,COM1:012345678901234567890123456789012345678901234567890123456789012345",
         false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        DeviceEntry e;
        std::memset(e.port, 'Z', sizeof e.port); // any overrun or missing end shows
        const bool usable = parseDeviceEntry(c.value, &e);
        EXPECT_EQ(usable, c.usable) << c.value;
        if (usable) {
            EXPECT_EQ(e.number, c.number) << c.value;
            EXPECT_EQ(e.offered, c.offered) << c.value;
            EXPECT_STREQ(e.port, c.port) << c.value;
        }
        EXPECT_NE(std::memchr(e.port, '\0', sizeof e.port), nullptr) << c.value;
    }
}

TEST(PortSettings, ParityFollowsTheDeviceNumber) {
    const struct {
        const char* port;
        std::int16_t number;
        const char* settings;
    } cases[] = {
        {"COM2:", 3, "COM2:9600,n,8,1"},
        {"COM2:", -1, "COM2:9600,e,8,1"},
        {"COM1:", 0, "COM1:9600,n,8,1"},
        {"COM12345678901:", -1, "COM12345678901:9600,e,8,1"},
    };
    for (const auto& c : cases) {
        std::snprintf(App.portName.data(), App.portName.size(), "%s", c.port);
        App.deviceNumber = c.number;
        makePortSettings();
        EXPECT_STREQ(App.portSettings.data(), c.settings);
    }
}

TEST(DeviceItem, TextIsKeyPortAndNumberWithinSeventyNineCharacters) {
    DeviceEntry d;
    d.number = 3;
    std::strcpy(d.port, "COM1:");
    char text[80];
    formatDeviceItem("Plotter1", d, text);
    EXPECT_STREQ(text, "Plotter1,COM1:,3");
    d.number = 9999; // written unchanged
    formatDeviceItem("P", d, text);
    EXPECT_STREQ(text, "P,COM1:,9999");

    // A long key gives way; port and number survive for the choice.
    const std::string key(200, 'K');
    d.number = -32768;
    std::strcpy(d.port, "COM12345678901:");
    std::memset(text, 'Z', sizeof text);
    formatDeviceItem(key.c_str(), d, text);
    const std::string tail = ",COM12345678901:,-32768";
    ASSERT_EQ(std::strlen(text), 79u);
    EXPECT_EQ(std::string(text), std::string(79 - tail.size(), 'K') + tail);
}

} // namespace
