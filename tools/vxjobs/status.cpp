// The fleet view: gathers the status records, judges each (running, stopped,
// stale), and shows them as a table, as JSON or as a page for the office.
#include "status.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <grp.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "folder.h"
#include "host/host.h"
#include "host/log.h"
#include "host/records.h"
#include "link/status_record.h"
#include "report.h"

namespace vxjobs {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t RECORD_LIMIT = 64 * 1024;

// Where the homes of the service units lie; VESSARO_MACHINE_ROOT puts a
// fixture machine in front of it.
std::string serviceHomes() {
    const char* root = std::getenv("VESSARO_MACHINE_ROOT");
    return std::string(root != nullptr ? root : "") + "/var/lib/vessaro";
}

// A record's time, "2026-12-22T04:15:03Z", as Unix seconds; 0 when the key
// is missing or holds none (a const json has no operator[] for a missing key).
std::int64_t parseIso(const json& record, const char* key) {
    const auto value = record.find(key);
    if (value == record.end() || !value->is_string()) {
        return 0;
    }
    std::tm tm{};
    if (std::sscanf(value->get<std::string>().c_str(), "%d-%d-%dT%d:%d:%dZ", &tm.tm_year,
                    &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
        return 0;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&tm));
}

std::string text(const json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

std::int64_t number(const json& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

struct Row {
    json record;              // as read; only the home for a home without one
    std::string source;       // the file it came from, or the home
    std::int64_t written = 0; // the file's modification, Unix seconds; 0 unknown
    std::string condition;    // running, stopped, stale, no record, unreadable
    std::string why;          // of a stale or an unreadable one
};

// A running record whose writer is known gone, or not heard of for too long.
void judge(Row& row, std::int64_t now) {
    const json& r = row.record;
    if (row.condition == "no record" || row.condition == "unreadable") {
        return; // a home whose program has not run since records were kept, or not for us
    }
    // Records come from other hosts too: a key of the wrong type reads as absent.
    const auto running = r.find("running");
    if (running == r.end() || !running->is_boolean() || !running->get<bool>()) {
        row.condition = "stopped";
        return;
    }
    if (text(r, "host") == platform::hostName()) {
        if (!platform::processRuns(number(r, "pid"))) {
            row.condition = "stale";
            row.why = "process " + std::to_string(number(r, "pid")) + " is gone";
            return;
        }
    } else {
        // Another host's record is as fresh as the share's clock says it
        // was written: the writer's own clock may run minutes off.
        const std::int64_t heard = row.written != 0 ? row.written : parseIso(r, "updated");
        if (now - heard > STALE_AFTER_SECONDS) {
            row.condition = "stale";
            row.why = "no word for " + std::to_string((now - heard) / 60) + " min";
            return;
        }
    }
    row.condition = "running";
}

bool readRecord(const std::string& path, json& record) {
    std::string bytes;
    std::string reason;
    if (!readHostFile(path, Reach::NoLink, bytes, RECORD_LIMIT, reason) ||
        bytes.size() > RECORD_LIMIT) {
        return false;
    }
    record = json::parse(bytes, nullptr, false);
    return record.is_object();
}

// A record that is there but cannot be read (another user's, 0640 as the
// service writes it) is a row all the same: a plotter is behind it.
bool unreadable(Row& row) {
    std::error_code ec;
    const bool there = fs::is_regular_file(row.source, ec) || fs::is_directory(row.source, ec);
    if (!there || ::access(row.source.c_str(), R_OK) == 0) {
        return false;
    }
    row.condition = "unreadable";
    row.why = std::strerror(errno);
    struct stat st {};
    if (::stat(row.source.c_str(), &st) == 0 && (st.st_mode & S_IRGRP) != 0) {
        const group* g = ::getgrgid(st.st_gid);
        row.why += std::string(", readable by the group ") +
                   (g != nullptr ? g->gr_name : std::to_string(st.st_gid)) + " only";
    }
    return true;
}

bool readRecord(Row& row) {
    if (!readRecord(row.source, row.record)) {
        return false;
    }
    std::error_code ec;
    const auto modified = fs::last_write_time(row.source, ec);
    if (!ec) {
        row.written = std::chrono::duration_cast<std::chrono::seconds>(
                          fs::file_time_type::clock::to_sys(modified).time_since_epoch())
                          .count();
    }
    return true;
}

} // namespace

std::string servedFolder(const std::string& home) {
    Row row;
    if (!readRecord(home + "/" + vx::link::HOME_RECORD_NAME, row.record) ||
        text(row.record, "host") != platform::hostName()) {
        return "";
    }
    judge(row, 0);
    return row.condition == "running" ? text(row.record, "folder_host") : "";
}

namespace {

struct Found {
    std::vector<Row> rows;
    std::set<std::string> folders; // job folders whose instance records to read
};

void addHome(const std::string& home, Found& found, std::set<std::string>& seen) {
    std::error_code ec;
    if (!fs::is_directory(home, ec) || !seen.insert(platform::resolvedPath(home)).second) {
        return;
    }
    Row row;
    row.source = home + "/" + vx::link::HOME_RECORD_NAME;
    if (readRecord(row)) {
        if (const std::string folder = text(row.record, "folder_host"); !folder.empty()) {
            found.folders.insert(folder);
        }
    } else if (unreadable(row)) {
        row.record = json{{"home", home}};
    } else if (!fs::exists(home + "/windows/tov.ini", ec)) {
        return; // no home of a plotter
    } else {
        row.source = home;
        row.record = json{{"home", home}};
        row.condition = "no record";
    }
    found.rows.push_back(std::move(row));
}

void addInstances(const std::string& folder, Found& found) {
    std::error_code ec;
    const fs::path instances = fs::path(folder) / vx::link::INSTANCE_FOLDER_NAME;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(instances, ec)) {
        if (entry.path().extension() == ".json" && entry.is_regular_file(ec)) {
            files.push_back(entry.path());
        }
    }
    // A folder of records this user may not list (a service's, 0750) holds
    // plotters all the same: one row says so.
    if (ec == std::errc::permission_denied) {
        Row row;
        row.source = instances.string();
        if (unreadable(row)) {
            row.why = row.source + ": " + row.why;
            found.rows.push_back(std::move(row));
        }
        return;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        Row row;
        row.source = file.string();
        if (readRecord(row)) {
            found.rows.push_back(std::move(row));
        } else if (unreadable(row)) {
            // Named HOST-TAG.json: the host at least can be told.
            const std::string stem = file.stem().string();
            row.record = json{{"host", stem.substr(0, stem.rfind('-'))}};
            found.rows.push_back(std::move(row));
        }
    }
}

// A plotter seen both in its home and in a job folder is one row: the
// record written last.
std::vector<Row> gather(const StatusOptions& options) {
    Found found;
    std::set<std::string> seen;
    addHome(platform::homeDir(), found, seen);
    std::error_code ec;
    std::vector<std::string> serviceHomeList;
    for (const auto& entry : fs::directory_iterator(serviceHomes(), ec)) {
        serviceHomeList.push_back(entry.path().string());
    }
    std::sort(serviceHomeList.begin(), serviceHomeList.end());
    for (const std::string& home : serviceHomeList) {
        addHome(home, found, seen);
    }
    const bool configured = fs::exists(platform::homeDir() + "/windows/tov.ini", ec);
    JobFolder folder;
    if ((configured || !options.folder.empty()) && enterJobFolder(options.folder, folder) &&
        !folder.host.empty()) {
        found.folders.insert(platform::resolvedPath(folder.host));
    }
    for (const std::string& f : found.folders) {
        addInstances(f, found);
    }

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::map<std::pair<std::string, std::string>, Row> byInstance;
    std::vector<std::pair<std::string, std::string>> order;
    for (Row& row : found.rows) {
        judge(row, now);
        // An unreadable instance record tells no home: a row of its own.
        const std::string home = text(row.record, "home");
        const auto key = std::make_pair(text(row.record, "host"), home.empty() ? row.source : home);
        auto it = byInstance.find(key);
        if (it == byInstance.end()) {
            order.push_back(key);
            byInstance.emplace(key, std::move(row));
        } else if (parseIso(row.record, "updated") > parseIso(it->second.record, "updated")) {
            it->second = std::move(row);
        }
    }
    std::vector<Row> rows;
    for (const auto& key : order) {
        rows.push_back(std::move(byInstance[key]));
    }
    return rows;
}

std::string localTime(std::int64_t t, const char* format) {
    if (t == 0) {
        return "";
    }
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char out[32];
    std::strftime(out, sizeof out, format, &tm);
    return out;
}

struct Shown {
    std::string plotter, host, home, state, since, exchange, errors;
};

Shown shown(const Row& row) {
    const json& r = row.record;
    Shown s;
    s.plotter = text(r, "plotter");
    if (const std::string port = text(r, "port"); !port.empty()) {
        s.plotter += (s.plotter.empty() ? "" : " on ") + port;
    }
    s.host = text(r, "host");
    s.home = text(r, "home");
    if (row.condition == "running") {
        s.state = text(r, "state");
    } else if (row.condition == "stale") {
        s.state = "stale: " + row.why;
    } else if (row.condition == "unreadable") {
        s.state = "record unreadable: " + row.why;
    } else {
        s.state = row.condition;
    }
    s.since = localTime(parseIso(r, "since"), "%Y-%m-%d %H:%M:%S");
    const auto last = r.find("last_exchange");
    if (last != r.end() && last->is_object()) {
        const std::string kind = text(*last, "kind");
        s.exchange = kind;
        if (kind == "save" || kind == "recall" || kind == "search") {
            s.exchange += " " + std::to_string(number(*last, "job"));
        }
        if (const std::int64_t bytes = number(*last, "bytes"); bytes > 0) {
            s.exchange += ", " + platform::log::count(static_cast<std::size_t>(bytes)) + " bytes";
        }
        s.exchange +=
            ", " + text(*last, "outcome") + ", " + localTime(parseIso((*last), "time"), "%H:%M:%S");
    }
    const auto counts = r.find("counts");
    if (counts != r.end() && counts->is_object()) {
        s.errors = std::to_string(number(*counts, "refusals")) + " refused, " +
                   std::to_string(number(*counts, "device_losses")) + " lost";
    }
    const auto error = r.find("last_error");
    if (error != r.end() && error->is_object()) {
        s.errors += "; last: " + text(*error, "text") + " at " +
                    localTime(parseIso((*error), "time"), "%Y-%m-%d %H:%M:%S");
    }
    return s;
}

constexpr const char* HEADINGS[] = {"PLOTTER", "HOST",          "HOME",  "STATE",
                                    "SINCE",   "LAST EXCHANGE", "ERRORS"};

std::vector<std::string> cells(const Shown& s) {
    return {s.plotter, s.host, s.home, s.state, s.since, s.exchange, s.errors};
}

std::string table(const std::vector<Row>& rows) {
    if (rows.empty()) {
        return "no plotter found: no status record in " + platform::homeDir() + ", " +
               serviceHomes() + "/* or their job folders\n";
    }
    std::vector<std::vector<std::string>> lines;
    lines.emplace_back(std::begin(HEADINGS), std::end(HEADINGS));
    for (const Row& row : rows) {
        lines.push_back(cells(shown(row)));
    }
    std::vector<std::size_t> widths(lines[0].size(), 0);
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    std::string out;
    for (const auto& line : lines) {
        std::string l;
        for (std::size_t i = 0; i < line.size(); ++i) {
            l += line[i];
            if (i + 1 < line.size()) {
                l += std::string(widths[i] - line[i].size() + 2, ' ');
            }
        }
        while (!l.empty() && l.back() == ' ') {
            l.pop_back();
        }
        out += l + "\n";
    }
    return out;
}

std::string asJson(const std::vector<Row>& rows) {
    json all = json::array();
    for (const Row& row : rows) {
        json r = row.record;
        r["condition"] = row.condition;
        if (!row.why.empty()) {
            r[row.condition == "unreadable" ? "unreadable_because" : "stale_because"] = row.why;
        }
        r["source"] = row.source;
        all.push_back(std::move(r));
    }
    return all.dump(2) + "\n";
}

std::string escaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A page that needs nothing else: its style inline, no scripts, and a
// refresh of its own, so that a browser left open on it stays current.
std::string page(const std::vector<Row>& rows) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::string h = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="refresh" content="10">
<title>Vessaro: every plotter</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.4em 0.7em; border-bottom: 1px solid #ccc; vertical-align: top; }
th { background: #eee; }
td.host, td.since { white-space: nowrap; }
tr.running td.state { color: #176117; font-weight: bold; }
tr.stale td, tr.stopped td, tr.no-record td, tr.unreadable td { color: #777; }
tr.stale td.state { color: #a04000; font-weight: bold; }
td.errors.bad { color: #b00020; }
p.when { color: #555; font-size: 0.9em; }
</style>
</head>
<body>
<h1>Every plotter</h1>
)";
    h += "<p class=\"when\">As of " + escaped(localTime(now, "%Y-%m-%d %H:%M:%S")) + " on " +
         escaped(platform::hostName()) + "; this page reloads every 10 seconds.</p>\n";
    if (rows.empty()) {
        h += "<p>No plotter found.</p>\n";
    } else {
        h += "<table>\n<tr>";
        for (const char* heading : HEADINGS) {
            h += "<th>" + escaped(heading) + "</th>";
        }
        h += "</tr>\n";
        constexpr const char* CLASSES[] = {"plotter", "host",     "home",  "state",
                                           "since",   "exchange", "errors"};
        for (const Row& row : rows) {
            std::string condition = row.condition;
            std::replace(condition.begin(), condition.end(), ' ', '-');
            const std::vector<std::string> c = cells(shown(row));
            const auto error = row.record.find("last_error");
            const bool bad = error != row.record.end() && error->is_object();
            h += "<tr class=\"" + condition + "\">";
            for (std::size_t i = 0; i < c.size(); ++i) {
                std::string cls = CLASSES[i];
                if (i + 1 == c.size() && bad) {
                    cls += " bad";
                }
                h += "<td class=\"" + cls + "\">" + escaped(c[i]) + "</td>";
            }
            h += "</tr>\n";
        }
        h += "</table>\n";
    }
    return h + "</body>\n</html>\n";
}

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// The page is renamed into place: over a device or a pipe of that name it
// would take that away (as root, one of the system's devices).
bool pageMayReplace(const std::string& path) {
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(path, ec);
    if (ec || !fs::exists(there) || fs::is_regular_file(there) || fs::is_symlink(there) ||
        fs::is_directory(there)) {
        return true;
    }
    report(path + ": " + kindOf(there.type()) + ", not a file: the page takes only a file's place");
    return false;
}

int showOnce(const StatusOptions& options, bool clear) {
    const std::vector<Row> rows = gather(options);
    if (!options.html.empty() && !pageMayReplace(options.html)) {
        return 1;
    }
    if (!options.html.empty() && !platform::replaceRecord(options.html, page(rows))) {
        report(options.html + ": " + lastError());
        return 1;
    }
    std::string out = options.json ? asJson(rows) : table(rows);
    if (clear) {
        out = "\033[H\033[2J" + out;
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int showStatus(const StatusOptions& options) {
    if (!options.watch) {
        return showOnce(options, false);
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const bool clear = !options.json && ::isatty(STDOUT_FILENO);
    while (!interrupted) {
        if (const int rc = showOnce(options, clear); rc != 0) {
            return rc;
        }
        for (int i = 0; i < WATCH_SECONDS * 10 && !interrupted; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return 0;
}

} // namespace vxjobs
