// vxplotter: plays the plotter on a serial line so that the PC side can be
// tried without one. It speaks each exchange of the protocol, checks the
// replies and prints every packet and block that crosses the line.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exchanges.h"
#include "host/host.h"
#include "options.h"
#include "wire.h"

namespace {

// Stopped: the line is closed (and a link made with --link removed) as the
// objects that hold them go, so the other side sees the device go at once.
constexpr int EXIT_STOPPED = 5;

void onStop(int sig) {
    plotter::stopRequested = sig;
}

void catchStops() {
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    plotter::holdStopsForWaits();
}

int stopped(plotter::Line& line) {
    line.note(std::string("stopped by SIG") + sigabbrev_np(plotter::stopRequested) +
              "; the line is closed");
    return EXIT_STOPPED;
}

// The other side closed the line during a wait. With nothing left to send
// the session is complete; with exchanges still to play it is cut short,
// which a test must see, but nothing went wrong on the line.
int closedAt(plotter::Line& line, std::vector<plotter::Command>::const_iterator rest,
             std::vector<plotter::Command>::const_iterator end) {
    const auto left = std::count_if(rest, end, [](const plotter::Command& c) {
        return c.name != "wait" && c.name != "expect-status";
    });
    if (left == 0) {
        line.note("the other side closed the line; done");
        return 0;
    }
    line.note("the other side closed the line; commands not played: " + std::to_string(left));
    return 4;
}

} // namespace

int main(int argc, char** argv) {
    // Before the line is opened: it would take a closed descriptor 1, and
    // what is printed would cross to the PC as the plotter's bytes.
    platform::openStandardStreams();
    std::string error;
    const std::optional<plotter::Options> options = plotter::parseOptions(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "vxplotter: %s\n", error.c_str());
        plotter::printUsage();
        return 2;
    }
    catchStops();
    std::unique_ptr<plotter::Transport> transport;
    if (options->pty) {
        transport = plotter::openPty(*options, &error);
    } else if (options->rfc2217Port >= 0) {
        transport = plotter::listenRfc2217(*options, &error);
    } else {
        transport = plotter::openDevice(*options, &error);
    }
    if (!transport) {
        std::fprintf(stderr, "vxplotter: %s\n", error.c_str());
        return 2;
    }
    plotter::Line line(std::move(transport), *options);
    if (!line.waitForPeer()) {
        if (plotter::stopRequested != 0) {
            return stopped(line);
        }
        line.note("FAILED: the other side did not open the line");
        return 3;
    }
    line.note("the other side is there");
    if (options->ctsLowForMs > 0 && !line.holdCtsFor(options->ctsLowForMs)) {
        line.note("FAILED: --cts-low-for needs a line that carries CTS (--rfc2217-listen)");
        return 1;
    }
    plotter::Session session{line, options->expectStatus};
    const std::vector<plotter::Command>& commands = options->commands;
    for (auto at = commands.begin(); at != commands.end(); ++at) {
        if (plotter::stopRequested != 0) {
            return stopped(line);
        }
        const plotter::Outcome outcome = plotter::runCommand(session, *at);
        if (plotter::stopRequested != 0) {
            return stopped(line);
        }
        switch (outcome) {
        case plotter::Outcome::Ok:
            break;
        case plotter::Outcome::Failed:
            return 1;
        case plotter::Outcome::TimedOut:
            return 3;
        case plotter::Outcome::Closed:
            return closedAt(line, at + 1, commands.end());
        }
    }
    line.note("done");
    return 0;
}
