// The program's own options, read with Qt's parser before Qt starts: no
// application object exists yet, so the usage text is our own.
#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/host.h"
#include "host/log.h"

namespace {

constexpr const char* USAGE = R"(Usage: vessaro [--service] [-wX Y WIDTH HEIGHT]
       vessaro --help | --version

Serves the plotter named in the Vessaro home ($VESSARO_HOME, else ~/.vessaro)
and shows the jobs of its job folder.

  --service        run unattended: no message box; a port that cannot be
                   opened is tried again; exit status 78 when no plotter is
                   offered. On by itself with QT_QPA_PLATFORM=offscreen and
                   no display. Without it and without a display:
                   exit status 69.
  --help           show this text
  --version        show the version
  -wX Y W H        place the main window at X, Y, W wide and H high

Environment: VESSARO_HOME (the home), VESSARO_LOG=debug|info|warn (what is
logged on stderr), VESSARO_TRACE=FILE (the line trace).
)";

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

std::optional<int> platform::readOptions(int argc, char** argv, const char* version) {
    // Only "--" options are the parser's: "-w" takes its values in a way no
    // parser knows, and any other one-dash argument has always been skipped
    // (the window system's own among them).
    QStringList options{QStringLiteral("vessaro")};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            options << QString::fromLocal8Bit(argv[i]);
        }
    }
    QCommandLineParser parser;
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption showVersion(QStringLiteral("version"));
    const QCommandLineOption service(QStringLiteral("service"));
    parser.addOptions({help, showVersion, service});
    if (!parser.parse(options)) {
        std::fprintf(stderr, "vessaro: %s\n%s", parser.errorText().toLocal8Bit().constData(),
                     USAGE);
        return EXIT_USAGE;
    }
    if (!parser.positionalArguments().isEmpty()) {
        // Only a lone "--" gets here: what follows it is the program's.
        std::fprintf(stderr, "vessaro: unexpected arguments after --\n%s", USAGE);
        return EXIT_USAGE;
    }
    // Output that did not all get there (a full disk) is a failure.
    if (parser.isSet(help)) {
        std::fputs(USAGE, stdout);
        return finishStandardOutput("vessaro", 0, EXIT_FAILURE);
    }
    if (parser.isSet(showVersion)) {
        std::printf("vessaro %s\n", version);
        return finishStandardOutput("vessaro", 0, EXIT_FAILURE);
    }
    const bool display = isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = qpa != nullptr && std::strcmp(qpa, "offscreen") == 0;
    // Only the window systems of a desktop need one; any other platform
    // plugin is the user's choice and Qt's to judge.
    const std::string_view platformName = qpa != nullptr ? qpa : "";
    const bool needsDisplay = platformName.empty() || platformName.starts_with("xcb") ||
                              platformName.starts_with("wayland");
    if (!parser.isSet(service) && !display && needsDisplay) {
        platform::log::write(platform::log::Level::Error,
                             "no display: set DISPLAY, or run with --service");
        return EXIT_UNAVAILABLE;
    }
    if (parser.isSet(service) && !display && !isSet("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    setServiceMode(parser.isSet(service) || (offscreen && !display));
    return std::nullopt;
}
