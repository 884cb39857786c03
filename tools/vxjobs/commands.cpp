#include "commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "host/folder_owner.h"
#include "host/host.h"
#include "jobstore/history.h"
#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "report.h"
#include "win/dos.h"

namespace vxjobs {

namespace {

namespace fs = std::filesystem;
using vx::jobstore::jobFileName;

// The plotter's job buffer: a larger file is no job.
constexpr std::size_t MAX_JOB_BYTES = vx::jobstore::JOB_FILE_LIMIT;
// Enough for the length byte and the longest title.
constexpr std::size_t TITLE_BYTES = 256;
// How long a store waits for a program saving the same number: 100 ms each.
constexpr int STORE_LOCK_TRIES = 100;
// Passed as the limit where a file of any size is wanted; half of SIZE_MAX leaves room to add to
// the limit without wrapping round.
constexpr std::size_t WHOLE_FILE = SIZE_MAX / 2;

// Folds only A to Z, whatever the locale; bytes above 0x7F must match exactly. The sizes are
// compared first, because this form of std::equal would otherwise read past a shorter b.
bool equalFolded(const std::string& a, const std::string& b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

// The size test comes first, since the subtraction would wrap for a name shorter than the ending.
bool endsFolded(const std::string& name, const std::string& end) {
    return name.size() >= end.size() && equalFolded(name.substr(name.size() - end.size()), end);
}

// Plain comparisons accept any char value, negative ones included, which std::isdigit does not.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number Vessaro lists a file under: its first three characters, taken
// in 8 bits (intended: 300.vxo is job 44, as the program has it); -1 when
// they are not digits.
int listedNumber(const std::string& name) {
    // The size test guards the three index reads that follow it.
    if (name.size() < 3 || !isDigit(name[0]) || !isDigit(name[1]) || !isDigit(name[2])) {
        return -1;
    }
    // The mask keeps the result within 0 to 255, so 999.vxo gives 231 and 256.vxo gives 0. Callers
    // must therefore still test against FIRST_JOB and LAST_JOB.
    return ((name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0')) & 0xFF;
}

// Falls back to the DOS name when it has no host path, so that callers always have a name to print
// in a message.
std::string hostOf(const std::string& dosName) {
    return platform::hostPath(dosName).value_or(dosName);
}

// Gives a DOS path relative to the job folder; it has to pass through hostOf before a host call
// can use it.
std::string historyName(const std::string& name) {
    return std::string(vx::jobstore::HISTORY_FOLDER) + "\\" + name;
}

struct Title {
    std::string text;
    bool whole = false; // false for an empty file or one cut short in its title
};

// A job file starts with one length byte and then that many title characters. With a length byte
// of 5, the title is bytes 1 to 5 and the file needs at least 6 bytes to be whole. A single zero
// byte is a whole, empty title.
Title titleOf(const std::string& bytes) {
    Title title;
    if (bytes.empty()) {
        return title;
    }
    // Without the cast, a length of 128 or more could turn negative where char is signed, and then
    // into a huge size.
    const std::size_t length = static_cast<unsigned char>(bytes[0]);
    title.whole = bytes.size() >= 1 + length;
    // For a file cut short, substr stops at the end and gives the part of the title that is there.
    title.text = bytes.substr(1, length);
    return title;
}

// Gives 0, the start of the epoch, when the time cannot be read. The file clock may count in
// another unit than the system clock, hence the cast before to_time_t.
std::time_t modifiedOf(const std::string& host) {
    std::error_code ec;
    const fs::file_time_type stamp = fs::last_write_time(host, ec);
    if (ec) {
        return 0;
    }
    return std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(stamp)));
}

// On an error file_size returns the largest possible value; 0 is given instead, so that a failure
// does not show as an enormous file.
std::uintmax_t sizeOf(const std::string& host) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(host, ec);
    return ec ? 0 : size;
}

// Local time, "2026-12-22 04:15:03", or in ISO 8601 with the zone's offset.
std::string localTime(std::time_t when, bool iso) {
    // localtime returns null for a time it cannot represent; the zeroed structure then still gives
    // strftime defined fields. The result is copied because localtime hands out shared storage.
    std::tm local{};
    if (const std::tm* t = std::localtime(&when)) {
        local = *t;
    }
    char text[40];
    std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S%z" : "%Y-%m-%d %H:%M:%S", &local);
    std::string result = text;
    // %z writes the offset without a colon, so one goes in before the last two digits: +0100
    // becomes +01:00.
    if (iso && result.size() > 5) {
        result.insert(result.size() - 2, ":");
    }
    return result;
}

// Titles are 8-bit text, shown by the program as Latin-1. Control
// characters would disturb a terminal: '?' stands in for them, or in JSON
// they are escaped.
std::string printable(const std::string& latin1, bool json) {
    std::string out;
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        // Covers 0x00 to 0x1F, 0x7F, and the second control range of Latin-1, 0x80 to 0x9F.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            if (json) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += '?';
            }
        } else if (json && (c == '"' || c == '\\')) {
            out += '\\';
            out += ch;
        } else if (c < 0x80) {
            out += ch;
        } else {
            // Latin-1 codes equal the Unicode code points, so two UTF-8 bytes hold each of the
            // rest: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct StoredJob {
    int number;
    std::string name;
    std::string title;
    std::uintmax_t size;
    std::time_t modified;
    std::string notRecallable; // why a recall of the number does not send it; empty when it does
};

// The jobs as Vessaro lists them, by the job list's own rules, in number
// order.
std::vector<StoredJob> storedJobs() {
    std::vector<StoredJob> jobs;
    vx::jobstore::forEachJobLine([&](const char* name, const vx::jobstore::JobLine& line) {
        std::string why;
        if (!line.named) {
            why = "a recall of job " + std::to_string(line.number) + " sends " +
                  jobFileName(line.number).data();
        } else if (!vx::jobstore::recallable(line)) {
            why = std::to_string(line.size) + " bytes, more than a job holds";
        }
        jobs.push_back({line.number, name, std::string(line.text, line.length),
                        static_cast<std::uintmax_t>(line.size), modifiedOf(hostOf(name)), why});
    });
    // Stable, as the list keeps lines of one number in the order added.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const StoredJob& a, const StoredJob& b) { return a.number < b.number; });
    return jobs;
}

// Looks at the entry itself without following a link, so a link to nothing still counts as
// existing and its name is not given away.
bool entryExists(const std::string& host) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(host, ec));
}

// The number a save without one takes: the lowest from 1 that no listed job
// and nothing on the disk holds; 0 when none up to 120 is free.
int nextFreeNumber() {
    vx::jobstore::rebuild();
    const int number = vx::jobstore::freeJobNumber();
    vx::jobstore::clear();
    return number <= LAST_JOB ? number : 0;
}

// Written as a save writes it: the stored version goes to the history
// first, the new one replaces it in one step. A save of the number by a
// running program is waited for, as the program waits for one of ours.
bool storeJob(int number, const std::string& bytes,
              vx::jobstore::Replace replace = vx::jobstore::Replace::Allowed) {
    const std::string target = hostOf(jobFileName(number).data());
    const std::string folder = fs::path(target).parent_path().string();
    const platform::FolderOwner owner = platform::becomeOwnerOf(folder);
    if (owner.failed) {
        report("cannot store job " + std::to_string(number) + " as the owner of " + folder +
               " (uid " + std::to_string(owner.uid) + "): " + std::strerror(errno));
        return false;
    }
    if (owner.changed) {
        report("note: run as root: job " + std::to_string(number) + " is stored as " +
               (owner.name.empty() ? "uid " + std::to_string(owner.uid) : owner.name) +
               ", the owner of " + folder + ", as Vessaro running as that user stores it");
    }
    // As the program does on entering the folder: what killed writers left.
    vx::jobstore::removeLeftovers();
    vx::jobstore::SaveOptions options;
    options.keepHistory = true;
    options.replace = replace;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    vx::jobstore::SaveResult result;
    for (int tries = 0; tries < STORE_LOCK_TRIES; ++tries) {
        result = vx::jobstore::writeJobFile(number, data, static_cast<UINT>(bytes.size()), options);
        if (result.outcome != vx::jobstore::SaveOutcome::Busy) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (result.outcome == vx::jobstore::SaveOutcome::Stored) {
        if (result.fault) {
            report("job " + std::to_string(number) +
                   " stored, but it may not last a power cut: " + result.fault.text());
        }
        if (!result.historyMissed.empty()) {
            report("job " + std::to_string(number) +
                   " stored, but the version it replaced is not kept: " + result.historyMissed);
        }
        return true;
    }
    if (replace == vx::jobstore::Replace::Never && entryExists(target)) {
        report("cannot store job " + std::to_string(number) + ": " + target +
               " was made meanwhile");
        return false;
    }
    const vx::jobstore::FileFault& fault = result.fault;
    std::string why = fault.path == target ? std::strerror(fault.code) : fault.text();
    if (result.outcome == vx::jobstore::SaveOutcome::Busy) {
        why = "another program has been saving it for ten seconds";
    }
    report("cannot store job " + std::to_string(number) + " as " + target + ": " + why);
    return false;
}

// A problem that check reports: the entry's name and what is wrong.
struct Problem {
    std::string name;
    std::string text;
};

// Pads to three digits, so 7 gives "007", the form in which a title must begin.
std::string jobNumberText(int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return digits;
}

// What is wrong with a regular file named *.vxo; nothing when it is sound.
void checkJobFile(const std::string& name, const std::string& host,
                  std::vector<Problem>& problems) {
    const auto add = [&](const std::string& text) { problems.push_back({name, text}); };
    const int number = listedNumber(name);
    if (number < 0) {
        add("not listed: the name does not begin with a three-digit job number");
        return;
    }
    if (number < FIRST_JOB || number > LAST_JOB) {
        add("listed as job " + std::to_string(number) + ", which no plotter can recall");
    } else if (!equalFolded(name, jobFileName(number).data())) {
        add("listed as job " + std::to_string(number) + ", whose file is " +
            jobFileName(number).data());
    } else if (const std::string own = hostOf(jobFileName(number).data()); own != host) {
        add("not listed: job " + std::to_string(number) + " is " +
            fs::path(own).filename().string() + ", the same name but for case");
        return;
    }
    std::string head;
    std::string reason;
    if (!readHostFile(host, Reach::ThroughLinks, head, TITLE_BYTES, reason)) {
        add("unreadable: " + reason);
        return;
    }
    const std::uintmax_t size = sizeOf(host);
    if (size == 0) {
        add("empty: not listed");
        return;
    }
    if (size > MAX_JOB_BYTES) {
        add(std::to_string(size) + " bytes, more than a job holds (" +
            std::to_string(MAX_JOB_BYTES) + "): listed, but never recalled");
    }
    const Title title = titleOf(head);
    if (!title.whole) {
        add("the title is cut short: not listed");
        return;
    }
    if (title.text.size() < 3 || title.text.compare(0, 3, jobNumberText(number)) != 0) {
        add("the title \"" + printable(title.text, false) + "\" does not begin with " +
            jobNumberText(number));
    }
}

// What check says of one of the program's temporary files: left over when
// its writer is gone, nothing while it may still be at work (another
// instance on a shared folder, perhaps on another host); empty for any other
// name.
std::string leftoverText(const std::string& name, const char* what) {
    std::string tag;
    if (!vx::jobstore::temporaryWriter(name, tag)) {
        return {};
    }
    // An empty tag names no writer that could still be at work, so the file counts as left over.
    if (tag.empty() || DosWriterGone(tag.c_str())) {
        return std::string("left over from ") + what;
    }
    return "being written by " + tag + ", or left over from " + what + " there";
}

// Reports temporary files only and does not examine the kept copies. The folder is put before each
// name, so that the output tells these entries from those of the job folder.
void checkHistory(const std::string& host, std::vector<Problem>& problems) {
    std::error_code ec;
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (const std::string text = leftoverText(name, "an interrupted history copy");
            !text.empty()) {
            problems.push_back({std::string(vx::jobstore::HISTORY_FOLDER) + "/" + name, text});
        }
    }
}

} // namespace

int listJobs(bool json) {
    const std::vector<StoredJob> jobs = storedJobs();
    if (json) {
        std::printf("[");
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const StoredJob& job = jobs[i];
            std::printf(
                "%s\n  {\"number\": %d, \"file\": \"%s\", \"title\": \"%s\", \"size\": %ju, "
                "\"modified\": \"%s\", \"recallable\": %s}",
                i == 0 ? "" : ",", job.number, printable(job.name, true).c_str(),
                printable(job.title, true).c_str(), job.size, localTime(job.modified, true).c_str(),
                job.notRecallable.empty() ? "true" : "false");
        }
        std::printf("%s]\n", jobs.empty() ? "" : "\n");
        return EXIT_OK;
    }
    for (const StoredJob& job : jobs) {
        std::printf("%3d %6ju %s %s%s\n", job.number, job.size,
                    localTime(job.modified, false).c_str(), printable(job.title, false).c_str(),
                    job.notRecallable.empty()
                        ? ""
                        : ("  (not recallable: " + job.notRecallable + ")").c_str());
    }
    return EXIT_OK;
}

int showHistory(int number) {
    const std::vector<vx::jobstore::HistoryCopy> copies = vx::jobstore::jobHistory(number);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::string host = hostOf(historyName(copies[i].name));
        std::string head;
        std::string reason;
        const std::string title = readHostFile(host, Reach::NoLink, head, TITLE_BYTES, reason)
                                      ? printable(titleOf(head).text, false)
                                      : "(" + reason + ")";
        std::printf("%zu %s %ju %s\n", i + 1, copies[i].name.c_str(), sizeOf(host), title.c_str());
    }
    return EXIT_OK;
}

int restoreJob(int number, const std::string& version) {
    const std::vector<vx::jobstore::HistoryCopy> copies = vx::jobstore::jobHistory(number);
    const std::string job = "job " + std::to_string(number);
    std::string chosen;
    if (!version.empty() && std::all_of(version.begin(), version.end(), isDigit)) {
        const std::size_t index = version.size() > 3 ? 0 : std::stoul(version);
        if (index < 1 || index > copies.size()) {
            report(job + " has no version " + version + " (" + std::to_string(copies.size()) +
                   " kept)");
            return EXIT_FAILED;
        }
        chosen = copies[index - 1].name;
    } else {
        const std::size_t cut = version.find_last_of("/\\");
        const std::string name = cut == std::string::npos ? version : version.substr(cut + 1);
        for (const vx::jobstore::HistoryCopy& copy : copies) {
            if (equalFolded(copy.name, name)) {
                chosen = copy.name;
            }
        }
        if (chosen.empty()) {
            report(job + " has no kept version " + version);
            return EXIT_FAILED;
        }
    }
    // Only a kept version itself: never what a link in .history points to.
    const std::string host = hostOf(historyName(chosen));
    std::string bytes;
    std::string reason;
    if (!readHostFile(host, Reach::NoLink, bytes, MAX_JOB_BYTES, reason)) {
        report(host + ": " + reason + ", not restored");
        return EXIT_FAILED;
    }
    if (bytes.size() > MAX_JOB_BYTES) {
        report(host + ": more than a job holds (" + std::to_string(MAX_JOB_BYTES) +
               " bytes), not restored");
        return EXIT_FAILED;
    }
    return storeJob(number, bytes) ? EXIT_OK : EXIT_FAILED;
}

// Collects problems from the whole folder before printing, and returns EXIT_FAILED if there is
// even one. Regular files without the .vxo ending are passed over.
int checkFolder(const JobFolder& folder) {
    std::vector<Problem> problems;
    std::error_code ec;
    fs::directory_iterator it(folder.host, ec);
    if (ec) {
        report(folder.host + ": " + ec.message());
        return EXIT_FAILED;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            report(folder.host + ": " + ec.message());
            return EXIT_FAILED;
        }
        const std::string name = it->path().filename().string();
        const std::string host = it->path().string();
        // Of the names that begin with a dot, only temporary files and the history folder matter;
        // the rest are skipped.
        if (name[0] == '.') {
            if (const std::string text = leftoverText(name, "an interrupted save"); !text.empty()) {
                problems.push_back({name, text});
            } else if (equalFolded(name, vx::jobstore::HISTORY_FOLDER)) {
                checkHistory(host, problems);
            }
            continue;
        }
        std::error_code statError;
        // Follows links, so a link to a job file is checked like the file it leads to.
        const fs::file_status st = fs::status(host, statError);
        if (statError) {
            problems.push_back({name, "a link to nothing: " + statError.message()});
        } else if (fs::is_directory(st)) {
            // A folder is a problem only under a job file's ending, while pipes, sockets and
            // devices are reported under any name.
            if (endsFolded(name, ".vxo")) {
                problems.push_back({name, "a folder under a job file's name"});
            }
        } else if (!fs::is_regular_file(st)) {
            problems.push_back({name, kindOf(st.type())});
        } else if (endsFolded(name, ".vxo")) {
            checkJobFile(name, host, problems);
        }
    }
    // The directory gives its entries in no set order, so they are sorted by name; the stable sort
    // leaves several findings on one file in the order they were made.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.name < b.name; });
    for (const Problem& problem : problems) {
        std::printf("%s: %s\n", problem.name.c_str(), problem.text.c_str());
    }
    return problems.empty() ? EXIT_OK : EXIT_FAILED;
}

// Whether the file would be written in the job folder or its history,
// where only a save may write.
bool inJobFolder(const JobFolder& folder, const std::string& file) {
    std::error_code ec;
    const fs::path where = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec) {
        return false;
    }
    const fs::path parent = where.parent_path();
    const fs::path jobs = folder.host;
    return fs::equivalent(parent, jobs, ec) ||
           fs::equivalent(parent, jobs / vx::jobstore::HISTORY_FOLDER, ec);
}

int exportJob(const JobFolder& folder, int number, const std::string& file) {
    // Written there by hand, a job file would change in place, with no
    // history and under Vessaro's feet.
    if (file != "-" && inJobFolder(folder, file)) {
        report(file + ": in the job folder; export writes outside it (import stores a job)");
        return EXIT_FAILED;
    }
    const std::string host = hostOf(jobFileName(number).data());
    std::error_code ec;
    const fs::file_status st = fs::status(host, ec);
    if (ec) {
        report(host + ": " + ec.message());
        return EXIT_FAILED;
    }
    if (!fs::is_regular_file(st)) {
        report(host + ": " + kindOf(st.type()));
        return EXIT_FAILED;
    }
    std::string bytes;
    std::string reason;
    if (!readHostFile(host, Reach::ThroughLinks, bytes, WHOLE_FILE, reason)) {
        report(host + ": " + reason);
        return EXIT_FAILED;
    }
    return writeHostFile(file, bytes) ? EXIT_OK : EXIT_FAILED;
}

int importJob(const std::string& file, int number) {
    std::string bytes;
    std::string reason;
    if (!readHostFile(file, Reach::ThroughLinks, bytes, MAX_JOB_BYTES, reason)) {
        report(file + ": " + reason);
        return EXIT_FAILED;
    }
    if (bytes.size() > MAX_JOB_BYTES) {
        report(file + ": more than a job holds (" + std::to_string(MAX_JOB_BYTES) + " bytes)");
        return EXIT_FAILED;
    }
    if (bytes.empty()) {
        report(file + ": empty, not a job file");
        return EXIT_FAILED;
    }
    if (!titleOf(bytes).whole) {
        report(file + ": the title is cut short, not a job file");
        return EXIT_FAILED;
    }
    const bool numbered = number != 0;
    if (!numbered) {
        number = nextFreeNumber();
        if (number == 0) {
            report("no free job number: " + std::to_string(FIRST_JOB) + " to " +
                   std::to_string(LAST_JOB) + " are all stored");
            return EXIT_FAILED;
        }
    }
    // The fix-up may write just behind the bytes (a title of under three
    // characters); the job buffer has room for it, as the plotter's save has.
    std::array<BYTE, MAX_JOB_BYTES> job{};
    std::copy(bytes.begin(), bytes.end(), job.begin());
    vx::jobstore::fixUpTitle(job.data(), number);
    // Under a free number it replaces nothing, as the plotter's save without
    // a number does.
    if (!storeJob(number, std::string(job.begin(), job.begin() + bytes.size()),
                  numbered ? vx::jobstore::Replace::Allowed : vx::jobstore::Replace::Never)) {
        return EXIT_FAILED;
    }
    std::printf("%d\n", number);
    return EXIT_OK;
}

} // namespace vxjobs
