// vxsetup: commissions a plotter's line: the serial ports of this machine, a
// check of a home as the program would use it, a look at what the plotter
// sends, and a new home.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "host/host.h"

namespace {

using namespace vxsetup;

// The 30 seconds named here are set in run() as the start value of seconds; a change of one needs
// the other.
constexpr const char* USAGE_TEXT = R"(Usage: vxsetup COMMAND [ARGUMENTS]
Commissions the serial line of a plotter for Vessaro.

Commands:
  ports                 the serial ports of this machine: what each is, whether
                        you may open it, who holds it, which home maps it
  check [HOME]          a table of checks of a home as Vessaro would use it,
                        each OK, WARN or FAIL with its fix
  listen [HOME] [--seconds N]
                        opens the home's port as Vessaro does, sends nothing,
                        and tells what arrives while you press a key on the
                        plotter (N seconds, 30 by default)
  init NAME --port PATH [--device N] [--folder PATH]
                        makes a new home with the plotter NAME on PATH (a
                        device or rfc2217://HOST:PORT or tcp://HOST:PORT)

HOME is a folder or the NAME of /var/lib/vessaro/NAME; by default
$VESSARO_HOME, or ~/.vessaro. init makes /var/lib/vessaro/NAME when run as
root, else that home.

Exit status: 0 all OK, 1 a warning, 2 a failure, 64 wrong usage.
)";

// Gives back the exit status, so that a caller can print the message and leave in one return
// statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "vxsetup: %s\nTry 'vxsetup --help'.\n", message.c_str());
    return EXIT_USAGE;
}

// Takes digits only, so no sign and no blanks. Six of them at most keep the value to 999999, which
// atoi() can hold in an int; "0000001" is refused for its length. On false, value is left as it
// was.
bool number(const std::string& text, int* value) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = std::atoi(text.c_str());
    return true;
}

// Works in two steps: the loop sorts the arguments into options and words, then the first word is
// taken as the command. Options may therefore stand before or after the command, and whether they
// suit it can only be judged after the loop.
int run(int argc, char** argv) {
    std::vector<std::string> words;
    InitOptions init;
    int seconds = 30;
    bool secondsGiven = false;
    bool initOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on, so that the loop does not read the value again as a word. The next argument
        // is taken whatever it looks like: "--port --device" makes "--device" the port. False
        // means the option came last.
        const auto value = [&](std::string* into) {
            if (i + 1 == argc) {
                return false;
            }
            *into = argv[++i];
            return true;
        };
        std::string text;
        // Arguments are read from left to right, so --help wins over a mistake after it but not
        // over one before it.
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE_TEXT, stdout);
            return EXIT_OK;
        } else if (arg == "--version") {
            std::printf("vxsetup (Vessaro) %s\n", VX_VERSION);
            return EXIT_OK;
        } else if (arg == "--seconds") {
            // number() lets 0 through, so the lower bound is tested here, after the value is
            // written.
            if (!value(&text) || !number(text, &seconds) || seconds < 1) {
                return usageError("--seconds takes a whole number of seconds, 1 or more");
            }
            secondsGiven = true;
        } else if (arg == "--port") {
            if (!value(&init.port)) {
                return usageError("--port needs a device or an address");
            }
            initOptions = true;
        } else if (arg == "--device") {
            if (!value(&text) || !number(text, &init.device)) {
                return usageError("--device takes a device number");
            }
            initOptions = true;
        } else if (arg == "--folder") {
            if (!value(&init.folder) || init.folder.empty()) {
                return usageError("--folder needs a folder");
            }
            initOptions = true;
        } else if (arg.starts_with("--")) {
            return usageError("unknown option " + arg);
        } else {
            // An argument with a single dash lands here too: "-v" is taken as a word and ends as
            // "unknown command -v".
            words.push_back(arg);
        }
    }
    if (words.empty()) {
        return usageError("no command given");
    }
    const std::string command = words[0];
    const std::size_t rest = words.size() - 1;
    // Tested before the command itself, so an unknown command given with --port is answered with
    // this message.
    if (initOptions && command != "init") {
        return usageError("--port, --device and --folder go with init only");
    }
    if (secondsGiven && command != "listen") {
        return usageError("--seconds goes with listen only");
    }
    if (command == "ports") {
        return rest == 0 ? listPorts() : usageError("ports takes no arguments");
    }
    if (command == "check") {
        return rest <= 1 ? checkHome(rest == 1 ? words[1] : "")
                         : usageError("check takes one home at most");
    }
    if (command == "listen") {
        return rest <= 1 ? listen(rest == 1 ? words[1] : "", seconds)
                         : usageError("listen takes one home at most");
    }
    if (command == "init") {
        if (rest != 1) {
            return usageError("init takes the plotter's NAME");
        }
        // Catches an empty value as well as a missing option, since the loop accepts --port with
        // an empty text.
        if (init.port.empty()) {
            return usageError("init needs --port PATH");
        }
        init.name = words[1];
        return initHome(init);
    }
    return usageError("unknown command " + command);
}

} // namespace

int main(int argc, char** argv) {
    // Comes before run(), which may print at once. The call below has run() as an argument, so the
    // command has ended before the output is finished and its status settled.
    platform::openStandardStreams();
    // Output that did not get there is a failure, whatever the command found.
    return platform::finishStandardOutput("vxsetup", run(argc, argv), EXIT_FAIL);
}
