// The status record: noted from the link's steps and exchanges, written as
// JSON by temporary file and rename, throttled.
#include "link/status_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "host/log.h"
#include "host/records.h"
#include "link/link.h"
#include "link/protocol.h"
#include "win/dos.h"

namespace vx::link {

namespace {

namespace lg = platform::log;
using Steady = std::chrono::steady_clock;

std::int64_t wallNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

StatusRecord& record() {
    return theLink.status;
}

// Nothing reaches the disk here: the next writeRecord takes the change along once the minimum
// interval has passed.
void changed() {
    record().dirty = true;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A time of 0 stands for "has not happened" and goes out as a bare null, not as a date in 1970.
std::string timeOrNull(std::int64_t t) {
    return t == 0 ? "null" : quoted(isoTime(t));
}

// The slash test keeps a mere common beginning from counting: /a/bc is not inside /a/b, since the
// character after the prefix is c.
bool inside(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string homeRecordPath() {
    return record().home + "/" + HOME_RECORD_NAME;
}

// The instance record follows the job folder: a folder outside the home may
// be shared with other homes and hosts.
void placeFolderRecord() {
    StatusRecord& r = record();
    char dos[260] = {};
    // Runs before every write, so an unchanged folder ends it here. If the current folder cannot
    // be told, the earlier placement stays.
    if (_getcwd(dos, sizeof dos) == nullptr || r.folderDos == dos) {
        return;
    }
    const std::string old = r.folderRecord;
    // Noted before the folder is resolved: one that cannot be resolved, or gets no instance
    // folder, is not tried again until the current folder changes or the record is started anew.
    r.folderDos = dos;
    r.folderRecord.clear();
    r.folderHost.clear();
    if (const auto host = platform::hostPath(dos)) {
        const std::string folder = platform::resolvedPath(*host);
        r.folderHost = folder;
        if (!inside(folder, platform::resolvedPath(r.home))) {
            const std::string instances = folder + "/" + INSTANCE_FOLDER_NAME;
            if (platform::recordFolder(instances)) {
                r.folderRecord = instances + "/" + instanceRecordName(platform::hostName(), r.home);
                platform::clearLeftovers(r.folderRecord);
            }
        }
    }
    // Compared by path, since another DOS name may lead to the same host folder; that record is
    // then kept and simply rewritten.
    if (!old.empty() && old != r.folderRecord) {
        platform::removeRecord(old); // served from elsewhere now
    }
}

// Without force, a changed record is written once RECORD_MIN_INTERVAL_MS has passed since the last
// write, and an unchanged one only at the heartbeat, which keeps its "updated" time fresh.
// Starting and stopping force a write, as neither can wait for a later step.
void writeRecord(bool force) {
    StatusRecord& r = record();
    if (!r.kept) {
        return;
    }
    const auto now = recordClock();
    const auto age = now - r.written;
    const bool heartbeat = age >= std::chrono::seconds(RECORD_HEARTBEAT_S);
    if (!force && !heartbeat &&
        (!r.dirty || age < std::chrono::milliseconds(RECORD_MIN_INTERVAL_MS))) {
        return;
    }
    // Must come before statusJson, which reports the folder fields set here.
    placeFolderRecord();
    const std::string json = statusJson(r, wallNow());
    const std::string homeRecord = homeRecordPath();
    bool ok = platform::rewriteRecord(homeRecord, json);
    // Taken at once, before the second write can change errno. The folder's record is tried even
    // if the home's failed, and the first failure is the one reported.
    int cause = ok ? 0 : errno;
    if (!r.folderRecord.empty() && !platform::rewriteRecord(r.folderRecord, json)) {
        cause = ok ? errno : cause;
        ok = false;
    }
    if (!ok && !r.warned) {
        lg::write(lg::Level::Warn, "the status record cannot be written: %s%s%s: %s",
                  homeRecord.c_str(), r.folderRecord.empty() ? "" : " or ", r.folderRecord.c_str(),
                  std::strerror(cause));
    }
    // One warning per run of failures: a write that succeeds arms it again. The change counts as
    // written even after a failure, so a broken disk is tried again at the next change or
    // heartbeat and not at every tick.
    r.warned = !ok;
    r.dirty = false;
    r.written = now;
}

// Keeps only the latest error and does not mark the record as changed; the callers do that.
void noteError(std::string text) {
    record().lastError = std::move(text);
    record().lastErrorTime = wallNow();
}

const char* outcomeOf(const std::string& kind, int status) {
    switch (status) {
    case STATUS_OK:
        return kind == "save" ? "stored" : "sent";
    case STATUS_CREATE_FAILED:
        return "cannot create";
    case STATUS_NO_JOB:
        return "no such job";
    case STATUS_BAD_CHECKSUM:
        return "bad checksum";
    case STATUS_BAD_COMMAND:
        return "no such command";
    default:
        return "refused";
    }
}

void noteExchange(std::string kind, int job, unsigned bytes, int status) {
    StatusRecord& r = record();
    if (!r.kept) {
        return;
    }
    const char* outcome = outcomeOf(kind, status);
    // A search counts as a search whatever its outcome, so one that finds no job is not a refusal.
    // The other kinds count under their own name only when they succeed.
    if (kind == "search") {
        ++r.searches;
    } else if (status != STATUS_OK) {
        ++r.refusals;
    } else if (kind == "save") {
        ++r.saves;
    } else if (kind == "recall") {
        ++r.recalls;
    }
    // What the plotter asked of a job that is not there is no fault here; a
    // save that could not be stored is.
    if (kind == "save" && (status == STATUS_CREATE_FAILED || status == STATUS_BAD_CHECKSUM)) {
        noteError("save of job " + std::to_string(job) + ": " + outcome);
    }
    // The move empties kind, so the outcome, the counts and the error text have to be settled
    // above.
    r.lastKind = std::move(kind);
    r.lastJob = job;
    r.lastBytes = bytes;
    r.lastOutcome = outcome;
    r.lastTime = wallNow();
    changed();
}

} // namespace

// Intervals are measured on a steady clock, so setting the system time neither holds back nor
// hastens a write; the times shown in the record come from wallNow.
std::chrono::steady_clock::time_point (*recordClock)() = Steady::now;

std::string isoTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The name depends on host and home alone, so a restart finds its own record again, while two
// homes on one host differ by the hash. Characters such as a slash or underscore become a hyphen:
// pc_1 gives pc-1, and no host name can lead into another folder.
std::string instanceRecordName(const std::string& host, const std::string& home) {
    std::string name;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        name += plain ? c : '-';
    }
    std::uint32_t hash = 2166136261u; // FNV-1a: the home's path, short and stable
    for (const char c : home) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x.json", hash);
    return name + suffix;
}

std::string statusJson(const StatusRecord& r, std::int64_t now) {
    std::string j = "{\n";
    // The value must already be JSON: strings come through quoted, while numbers, null and nested
    // objects go in as they are. JSON allows no comma after the final field, so a field added at
    // the end has to take over the last flag.
    const auto field = [&j](const char* key, const std::string& value, bool last = false) {
        j += "  \"";
        j += key;
        j += "\": " + value + (last ? "\n" : ",\n");
    };
    field("home", quoted(r.home));
    field("host", quoted(platform::hostName()));
    field("pid", std::to_string(platform::processId()));
    field("plotter", quoted(r.plotter));
    field("port", quoted(r.port));
    field("device", quoted(r.device));
    field("folder", quoted(r.folderDos));
    field("folder_host", quoted(r.folderHost));
    field("running", r.stopped ? "false" : "true");
    field("started", timeOrNull(r.started));
    field("updated", timeOrNull(now));
    field("state", quoted(r.stopped ? "Stopped" : name(r.state)));
    field("since", timeOrNull(r.since));
    if (r.lastKind.empty()) {
        field("last_exchange", "null");
    } else {
        field("last_exchange",
              "{\"kind\": " + quoted(r.lastKind) + ", \"job\": " + std::to_string(r.lastJob) +
                  ", \"bytes\": " + std::to_string(r.lastBytes) + ", \"outcome\": " +
                  quoted(r.lastOutcome) + ", \"time\": " + timeOrNull(r.lastTime) + "}");
    }
    field("counts", "{\"saves\": " + std::to_string(r.saves) +
                        ", \"recalls\": " + std::to_string(r.recalls) +
                        ", \"searches\": " + std::to_string(r.searches) +
                        ", \"refusals\": " + std::to_string(r.refusals) +
                        ", \"device_losses\": " + std::to_string(r.losses) + "}");
    if (r.lastError.empty()) {
        field("last_error", "null", true);
    } else {
        field("last_error",
              "{\"text\": " + quoted(r.lastError) + ", \"time\": " + timeOrNull(r.lastErrorTime) +
                  "}",
              true);
    }
    return j + "}\n";
}

void statusStart(const std::string& plotter) {
    StatusRecord& r = record();
    r = StatusRecord{};
    // Set before the first write, since writeRecord does nothing for a record that is not kept.
    r.kept = true;
    r.home = platform::homeDir();
    r.plotter = plotter;
    r.started = wallNow();
    r.state = theLink.state;
    r.since = r.started;
    // A program killed or lost leaves what stayed beside its record.
    platform::clearLeftovers(homeRecordPath());
    writeRecord(true);
}

void statusPlotter(const std::string& plotter) {
    if (record().plotter != plotter) {
        record().plotter = plotter;
        changed();
    }
}

void statusStop() {
    StatusRecord& r = record();
    if (!r.kept) {
        return;
    }
    r.stopped = true;
    r.state = theLink.state;
    r.since = wallNow();
    writeRecord(true);
    platform::endRewrites(homeRecordPath());
    if (!r.folderRecord.empty()) {
        platform::endRewrites(r.folderRecord);
    }
    // Cleared last, because the final write above still needs it. From here on steps and exchanges
    // leave the files alone, and a second stop does nothing.
    r.kept = false;
}

// Compares the link with what was last noted, so states passed through within one step are not
// seen: a save that goes from Dispatching through SaveReply to SaveData shows only SaveData. The
// port comes first because the error text below names it.
void statusAfterStep() {
    StatusRecord& r = record();
    if (!r.kept) {
        return;
    }
    if (r.port != theLink.port.portName.data()) {
        r.port = theLink.port.portName.data();
        r.device = platform::portDescription(r.port);
        changed();
    }
    if (r.state != theLink.state) {
        // A device that never opened; one that was lost has said so already.
        if (theLink.state == LinkState::AwaitingDevice && !theLink.deviceLost) {
            noteError(r.port + " cannot be opened");
        }
        r.state = theLink.state;
        r.since = wallNow();
        changed();
    }
    // Called even when nothing changed, as the heartbeat depends on it.
    writeRecord(false);
}

// Reads the command packet, which is still intact because searches and recalls are refused before
// any go-ahead packet is read. A save uses saveNumber, and its bytes are those announced, even if
// it was refused.
void statusExchangeEnded(BYTE status) {
    const Packet& command = theLink.receivedPacket;
    switch (command.kind) {
    case CMD_SAVE:
        noteExchange("save", theLink.saveNumber, theLink.saveLength, status);
        break;
    case CMD_RECALL:
        noteExchange("recall", command.jobOrStatus, 0, status);
        break;
    case CMD_SEARCH:
        noteExchange("search", command.jobOrStatus, 0, status);
        break;
    default:
        noteExchange("command " + std::to_string(command.kind), 0, 0, status);
        break;
    }
}

void statusDataSent() {
    // By now the go-ahead packet has overwritten the command, so the reply is read instead. A
    // search from job 5 that found job 9 is therefore noted as job 9.
    const Packet& reply = theLink.replyPacket;
    noteExchange(reply.kind == CMD_SEARCH ? "search" : "recall", reply.jobOrStatus,
                 reply.dataLength(), STATUS_OK);
}

void statusDeviceLost(const std::string& givenUp) {
    StatusRecord& r = record();
    if (!r.kept) {
        return;
    }
    ++r.losses;
    // The text is joined without a separator, so givenUp has to bring its own.
    noteError("device lost" + givenUp);
    changed();
}

} // namespace vx::link
