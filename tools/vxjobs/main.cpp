// vxjobs: lists, checks, restores, exports and imports the jobs of the job
// folder without the window system, through the same job-file and history
// code as Vessaro itself.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "folder.h"
#include "host/host.h"
#include "host/records.h"
#include "report.h"
#include "status.h"

namespace {

using namespace vxjobs;

// The job range, the exit statuses and the commands are written out by hand here, so a change to
// the constants in commands.h or to COMMANDS must be repeated in this text. It goes out through
// fputs, so a percent sign needs no doubling.
constexpr const char* USAGE_TEXT = R"(Usage: vxjobs [--folder FOLDER] COMMAND [ARGUMENTS]
Looks after the job folder of Vessaro.

Commands:
  list [--json]       the jobs as Vessaro lists them: number, size, time, title
  history N           the kept earlier versions of job N, newest last
  restore N VERSION   makes a kept version (its name or index) job N again
  check               reports files that Vessaro cannot serve as they are
  export N FILE       copies job N to FILE (- for standard output)
  import FILE [N]     stores FILE as job N, or under the lowest free number
  status [--json] [--watch] [--html FILE]
                      every plotter served from this machine's homes and
                      their job folders: state, since, last exchange, errors

Options:
  --folder FOLDER     the job folder: a DOS path (D:\JOBS) or a host folder on
                      one of the home's drives; by default [tovinfo] vessaro=
                      of tov.ini, else C:\VESSAROS
  --json              list or status as JSON
  --watch             status again every 2 seconds until interrupted
  --html FILE         status also as a page that reloads itself
  --help              this text
  --version           the version

The Vessaro home is $VESSARO_HOME, or ~/.vessaro when it is unset.
Job numbers are 1 to 120. Exit status: 0 done, 1 failed or problems found,
2 wrong usage.
)";

// Hands back the status, so that a caller can report and leave in one return statement.
int usageError(const std::string& message) {
    report(message);
    std::fprintf(stderr, "Try 'vxjobs --help'.\n");
    return EXIT_USAGE;
}

// A job number of the command line; 0 when it is none.
int jobNumber(const std::string& text) {
    // Three digits at most keep stoi from overflowing, and digits alone rule out signs and spaces.
    // "007" gives 7 and "120" gives 120, while "0", "121" and "+5" give 0.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const int number = std::stoi(text);
    return number >= FIRST_JOB && number <= LAST_JOB ? number : 0;
}

// The bounds count the words after the command name, options left out.
struct Command {
    const char* name;
    std::size_t least;
    std::size_t most;
};

// A new command needs a row here and its own branch in run, which treats whatever is left at its
// end as import.
constexpr Command COMMANDS[] = {
    {"list", 0, 0},   {"history", 1, 1}, {"restore", 2, 2}, {"check", 0, 0},
    {"export", 2, 2}, {"import", 1, 2},  {"status", 0, 0},
};

// Works in stages: sort the words from the options, check the usage, enter the job folder, then
// run the command. Wrong usage therefore returns before the current folder has changed.
int run(int argc, char** argv) {
    std::string folderOption;
    bool json = false;
    StatusOptions status;
    std::vector<std::string> words;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is a word, not an option, so "export 5 -" reaches exportJob with "-" as its
        // file. After "--" even "-x" is a word.
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            // Takes effect at once: arguments after it are not looked at, but a wrong option
            // before it has already ended the run.
            std::fputs(USAGE_TEXT, stdout);
            return EXIT_OK;
        } else if (arg == "--version") {
            std::printf("vxjobs (Vessaro) %s\n", VX_VERSION);
            return EXIT_OK;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--watch") {
            status.watch = true;
        } else if (arg == "--html") {
            if (i + 1 == argc) {
                return usageError("--html needs a file");
            }
            // The next argument is taken as it stands, even when it begins with a dash; the
            // increment keeps the loop from reading it again.
            status.html = argv[++i];
        } else if (arg == "--folder" || arg.starts_with("--folder=")) {
            if (arg == "--folder") {
                if (i + 1 == argc) {
                    return usageError("--folder needs a folder");
                }
                folderOption = argv[++i];
            } else {
                // 9 is the length of "--folder=".
                folderOption = arg.substr(9);
            }
            // enterJobFolder takes an empty string as the configured folder, so "--folder=" would
            // quietly work on that one instead.
            if (folderOption.empty()) {
                return usageError("--folder needs a folder");
            }
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (words.empty()) {
        return usageError("no command given");
    }
    const std::string command = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const Command* known = nullptr;
    for (const Command& c : COMMANDS) {
        if (command == c.name) {
            known = &c;
        }
    }
    if (known == nullptr) {
        return usageError("unknown command " + command);
    }
    // The args[0] and args[1] used further down rely on this check: restore and export have
    // exactly two arguments, history one, import one or two.
    if (args.size() < known->least || args.size() > known->most) {
        return usageError("wrong number of arguments for " + command);
    }
    if (json && command != "list" && command != "status") {
        return usageError("--json goes with list and status only");
    }
    if ((status.watch || !status.html.empty()) && command != "status") {
        return usageError("--watch and --html go with status only");
    }
    if (command == "status") {
        // It only reads: no home's drive C: is made for it.
        platform::setMakeDriveC(false);
        status.json = json;
        status.folder = folderOption;
        // Leaves before enterJobFolder is called: the folder option is handed on as typed and the
        // current DOS folder stays as it is.
        return showStatus(status);
    }
    // Job numbers first, so that a typing error touches nothing.
    const bool numberFirst = command == "history" || command == "restore" || command == "export";
    // The number comes second for import and may be left out. "import a.job 7" gives "7"; "import
    // a.job" gives an empty text and so number 0, which importJob takes as the lowest free number.
    const std::string numberText =
        numberFirst ? args[0] : (command == "import" && args.size() == 2 ? args[1] : "");
    const int number = numberText.empty() ? 0 : jobNumber(numberText);
    // Number 0 alone does not tell a missing number from a bad one; the text does. "import a.job
    // 0" is refused here.
    if (!numberText.empty() && number == 0) {
        return usageError("not a job number (1 to 120): " + numberText);
    }

    // No command makes the home's drive C:: it would not make the job folder
    // in it either, and a drive_c of root's refuses the service its folder.
    platform::setMakeDriveC(false);
    JobFolder folder;
    // The commands work in the current folder, so this must come before them. The reason for a
    // failure is already on stderr.
    if (!enterJobFolder(folderOption, folder)) {
        return EXIT_FAILED;
    }
    // A folder named on the command line is the user's own choice and gets no note.
    if (folderOption.empty()) {
        // The program does not write its window's folder back to tov.ini.
        const std::string served = servedFolder(platform::homeDir());
        const std::string configured = platform::resolvedPath(folder.host);
        if (!served.empty() && served != configured) {
            // Only a note: the command still runs on the configured folder. It goes to stderr, so
            // it does not mix with the JSON of list.
            report("note: the Vessaro running in this home serves " + served +
                   " now, not the configured " + folder.dos + " (" + configured + "): --folder " +
                   served + " works on that one");
        }
    }
    if (command == "list") {
        return listJobs(json);
    }
    if (command == "history") {
        return showHistory(number);
    }
    if (command == "restore") {
        return restoreJob(number, args[1]);
    }
    if (command == "check") {
        return checkFolder(folder);
    }
    if (command == "export") {
        return exportJob(folder, number, args[1]);
    }
    // Only import is left here, since the table has refused unknown names and each other command
    // has returned above.
    return importJob(args[0], number);
}

} // namespace

int main(int argc, char** argv) {
    platform::openStandardStreams();
    // Output that did not get there is a failure, whatever the command found.
    return platform::finishStandardOutput("vxjobs", run(argc, argv), EXIT_FAILED);
}
