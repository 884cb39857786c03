/*
 * Turns the command line and any script files into one Options value with the list of commands to
 * play. parseOptions walks argv once: outside a command, words that begin with -- set options, and
 * the rest gather into commands. addCommand appends these to the same list that readScript fills,
 * so commands keep the order in which they and the --script options stand. Names and argument
 * counts are checked when the walk is over. A mistake comes back as an empty result with its
 * reason in error, while --help and --version exit on the spot.
 */
#include "options.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plotter {
namespace {

// Limits on the number of words after a command's name, both ends included; a name that is not in
// SHAPES is refused as unknown.
struct Shape {
    const char* name;
    std::size_t minWords;
    std::size_t maxWords;
};

constexpr Shape SHAPES[] = {
    {"save", 2, 2},   {"recall", 2, 2},    {"search", 1, 1},        {"noop", 0, 0},
    {"raw", 1, 1000}, {"expect", 1, 1000}, {"expect-select", 1, 1}, {"expect-status", 1, 1},
    {"wait", 1, 1},   {"cts", 1, 1},       {"dsr", 1, 1},           {"cts-drop", 2, 2},
};

// Takes the whole text or nothing: the end check refuses 12x, and ec refuses a number too large
// for int. A leading + or space fails too, since from_chars accepts neither. A minus sign passes
// here; parseOptions turns negative numbers away.
std::optional<int> parseInt(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Splits at white space alone, with no quoting, so an argument in a script cannot contain a space.
std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Empty words add nothing, so blank script lines, doubled separators and the last flushPending
// call leave no nameless command behind.
void addCommand(std::vector<std::string> words, int line, std::vector<Command>* into) {
    if (words.empty()) {
        return;
    }
    Command command;
    command.name = words.front();
    command.words.assign(words.begin() + 1, words.end());
    command.line = line;
    into->push_back(std::move(command));
}

bool readScript(const std::string& path, std::vector<Command>* into, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the script " + path;
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted for blank and comment lines too, so that the number in an error message matches
        // the line in the script.
        ++number;
        // The first # ends the line wherever it stands, even inside a word: "save 1 a#b" is read
        // as "save 1 a".
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        addCommand(splitWords(line), number, into);
    }
    return true;
}

} // namespace

// Looks at the name and the count alone: "save x y" passes here, because it has its two words.
std::string checkCommand(const Command& command) {
    for (const Shape& s : SHAPES) {
        if (command.name == s.name) {
            if (command.words.size() < s.minWords || command.words.size() > s.maxWords) {
                return "wrong number of arguments for " + command.name;
            }
            return {};
        }
    }
    return "unknown command " + command.name;
}

// Each word must hold whole bytes: 0102ff gives three, while a lone 1 is refused. One bad word
// voids the entire result, but an empty list gives an empty vector, not an empty optional.
std::optional<std::vector<std::uint8_t>> parseHex(const std::vector<std::string>& words) {
    std::vector<std::uint8_t> bytes;
    for (std::string word : words) {
        // A bare 0x keeps its prefix and is refused below, where from_chars stops at the x.
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
            word.erase(0, 2);
        }
        if (word.empty() || word.size() % 2 != 0) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < word.size(); i += 2) {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(word.data() + i, word.data() + i + 2, value, 16);
            // from_chars reports success for 1g, having read the 1, so end must also have reached
            // the end of the pair.
            if (ec != std::errc{} || end != word.data() + i + 2) {
                return std::nullopt;
            }
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

std::optional<Options> parseOptions(int argc, char** argv, std::string* error) {
    Options o;
    std::vector<std::string> pending; // the command being gathered from the command line
    // pending has to be empty afterwards, because that is what lets a following -- word be read as
    // an option.
    auto flushPending = [&] {
        addCommand(std::move(pending), 0, &o.commands);
        pending.clear();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i past the value, so that the loop does not read it again as an option or a
        // command. The next word is taken whatever it looks like, even with a leading --.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        // Stores a number of 0 or more and otherwise leaves the field as it was. A negative port
        // must not get through, since rfc2217Port below 0 means that no port was given.
        auto number = [&](int* into) {
            const std::optional<std::string> v = value();
            if (!v) {
                return false;
            }
            const std::optional<int> n = parseInt(*v);
            if (!n || *n < 0) {
                *error = arg + " needs a number, not " + *v;
                return false;
            }
            *into = *n;
            return true;
        };
        // Once a command has begun, a word such as --stamp belongs to it until a separator comes.
        // In "noop -- --stamp" the -- empties pending, so --stamp is an option again.
        if (!pending.empty() || arg.rfind("--", 0) != 0 || arg == "--" || arg == ";") {
            // Inside the commands: "--" and ";" separate them.
            if (arg == "--" || arg == ";") {
                flushPending();
            } else if (!arg.empty() && arg.back() == ';') {
                // Lets "noop;" end a command with no space before the semicolon.
                pending.push_back(arg.substr(0, arg.size() - 1));
                flushPending();
            } else {
                pending.push_back(arg);
            }
            continue;
        }
        bool ok = true;
        if (arg == "--device") {
            const auto v = value();
            ok = v.has_value();
            o.device = v.value_or("");
        } else if (arg == "--pty") {
            o.pty = true;
        } else if (arg == "--link") {
            const auto v = value();
            ok = v.has_value();
            o.link = v.value_or("");
        } else if (arg == "--parity") {
            const auto v = value();
            ok = v.has_value();
            if (ok && *v != "e" && *v != "n") {
                *error = "--parity takes e or n";
                ok = false;
            }
            o.evenParity = v == "e";
        } else if (arg == "--script") {
            const auto v = value();
            // The script's commands join the list at this point. pending is empty whenever an
            // option is read, so commands given earlier on the command line are already in.
            ok = v.has_value() && readScript(*v, &o.commands, error);
        } else if (arg == "--baud") {
            ok = number(&o.baud);
        } else if (arg == "--pace") {
            ok = number(&o.paceBaud);
        } else if (arg == "--timeout") {
            ok = number(&o.timeoutMs);
        } else if (arg == "--open-timeout") {
            ok = number(&o.openTimeoutMs);
        } else if (arg == "--settle") {
            ok = number(&o.settleMs);
        } else if (arg == "--expect-status") {
            ok = number(&o.expectStatus);
        } else if (arg == "--rfc2217-listen") {
            ok = number(&o.rfc2217Port);
        } else if (arg == "--listen-address") {
            const auto v = value();
            ok = v.has_value();
            o.listenAddress = v.value_or("");
        } else if (arg == "--cts-low-for") {
            ok = number(&o.ctsLowForMs);
        } else if (arg == "--stamp") {
            o.stamp = true;
        } else if (arg == "--strict-line") {
            o.strictLine = true;
        } else if (arg == "--help") {
            printUsage();
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("vxplotter %s\n", VESSARO_VERSION);
            std::exit(0);
        } else {
            *error = "unknown option " + arg;
            ok = false;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    flushPending();
    // Port 0 counts as a place, since the field starts at -1. An empty --device value does not
    // count.
    const int places = (o.device.empty() ? 0 : 1) + (o.pty ? 1 : 0) + (o.rfc2217Port >= 0 ? 1 : 0);
    if (places != 1) {
        *error = "give one of --device PATH, --pty or --rfc2217-listen PORT";
        return std::nullopt;
    }
    if (!o.link.empty() && !o.pty) {
        *error = "--link goes with --pty";
        return std::nullopt;
    }
    // Done last and over both sources, so a mistake in an option is reported ahead of one in a
    // command.
    for (const Command& c : o.commands) {
        if (std::string why = checkCommand(c); !why.empty()) {
            *error = c.line > 0 ? "line " + std::to_string(c.line) + ": " + why : why;
            return std::nullopt;
        }
    }
    return o;
}

void printUsage() {
    std::fputs("usage: vxplotter (--device PATH | --pty [--link PATH] | --rfc2217-listen PORT\n"
               "                 [--listen-address IPV4])\n"
               "                 [--parity e|n] [--baud N] [--pace BAUD] [--timeout MS]\n"
               "                 [--open-timeout MS] [--settle MS] [--expect-status N]\n"
               "                 [--cts-low-for MS] [--stamp] [--strict-line] [--script FILE]\n"
               "                 [COMMAND [-- COMMAND]...]\n"
               "       vxplotter --help | --version\n"
               "Plays the plotter's side of the line. Commands (from the command line,\n"
               "separated by -- or ;, or one per line of the script, # starts a comment):\n"
               "  save N FILE       save FILE's bytes as job N (0: the PC picks the number)\n"
               "  recall N FILE     recall job N into FILE\n"
               "  search N          search for the first job from N on\n"
               "  noop              the acknowledged command (3)\n"
               "  raw HEX...        send bytes as they stand\n"
               "  expect HEX...     read bytes and compare them\n"
               "  expect-select N   read the 32-byte device-select block for device N\n"
               "  expect-status N   the status the following exchanges must end with\n"
               "  wait MS           pause\n"
               "  cts 0|1, dsr 0|1  hold or raise CTS and DSR (RFC 2217 server only)\n"
               "  cts-drop MS FOR   MS from now, hold CTS low for FOR ms while the\n"
               "                    exchanges after it go on\n"
               "--stamp logs each arrival of bytes with its time and the count so far.\n"
               "--strict-line (RFC 2217 server): the plotter's line runs at --baud and\n"
               "--parity; a PC that set others receives what a UART at its settings would,\n"
               "with the parity and framing errors reported.\n"
               "Exit status: 0 when every exchange went as expected, 1 when one did not,\n"
               "2 on a usage error, 3 when a reply did not come in time, 4 when the other\n"
               "side closed the line during a wait with exchanges still to play (closed\n"
               "during a wait with none left: 0), 5 when SIGINT, SIGTERM or SIGHUP\n"
               "stopped it (the line closed at once).\n",
               stdout);
}

} // namespace plotter
