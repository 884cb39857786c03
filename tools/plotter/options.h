// The simulator's command line and scripts: where it talks, how, and the
// exchanges it plays, in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plotter {

struct Command {
    std::string name;               // save, recall, search, noop, raw, expect, ...
    std::vector<std::string> words; // its arguments
    int line = 0;                   // the script line it came from, 0 for the command line
};

struct Options {
    std::string device;                      // --device PATH
    bool pty = false;                        // --pty
    std::string link;                        // --link PATH: a symbolic link to the pty's slave side
    int rfc2217Port = -1;                    // --rfc2217-listen PORT (0: any free port)
    std::string listenAddress = "127.0.0.1"; // --listen-address IPV4
    bool evenParity = false;                 // --parity e
    int baud = 9600;                         // --baud
    int paceBaud = 0;                        // --pace BAUD: each byte sent at that wire rate; 0 off
    int timeoutMs = 10000;                   // --timeout MS: the longest wait for a reply
    int openTimeoutMs = 60000; // --open-timeout MS: the longest wait for the other side
    int settleMs = 300;        // --settle MS: quiet time once the other side is there
    int expectStatus = 0;      // --expect-status N
    int ctsLowForMs = 0;       // --cts-low-for MS
    bool stamp = false;        // --stamp: log every arrival with its time
    bool strictLine = false;   // --strict-line: the PC receives at its own settings
    std::vector<Command> commands;
};

// Parses argv; on a mistake gives nothing and puts the reason into error.
std::optional<Options> parseOptions(int argc, char** argv, std::string* error);

// Checks a command's name and argument count; empty when it is well formed.
std::string checkCommand(const Command& command);

// "0102ff", "01 02 ff" or "0x01" words as bytes.
std::optional<std::vector<std::uint8_t>> parseHex(const std::vector<std::string>& words);

void printUsage();

} // namespace plotter
