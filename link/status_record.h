// The status record of the running program: what it serves and how the link
// fares, as JSON in the home (status.json) and, when the job folder lies
// outside the home and so may be shared, in the job folder's hidden
// .instances/ (one file per host and home), where every PC on the share
// finds it. Noting an event costs a few assignments; the file is written
// from the end of a link step, only when something changed and at most every
// RECORD_MIN_INTERVAL_MS, and rewritten every RECORD_HEARTBEAT_S so that
// readers elsewhere can tell a live record from a forgotten one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/states.h"
#include "win/types.h"

namespace vx::link {

inline constexpr int RECORD_MIN_INTERVAL_MS = 250;
inline constexpr int RECORD_HEARTBEAT_S = 60;
inline constexpr const char* HOME_RECORD_NAME = "status.json";
inline constexpr const char* INSTANCE_FOLDER_NAME = ".instances";

struct StatusRecord {
    bool kept = false;    // between statusStart and statusStop
    bool stopped = false; // the program ended cleanly
    std::string home;
    std::string plotter;
    std::string port;
    std::string device;
    std::int64_t started = 0; // Unix seconds, as every time here
    LinkState state = LinkState::Closed;
    std::int64_t since = 0;
    // The last exchange that ended.
    std::string lastKind; // "save", "recall", "search", "command N"; empty for none
    int lastJob = 0;
    unsigned lastBytes = 0;
    std::string lastOutcome;
    std::int64_t lastTime = 0;
    unsigned saves = 0;    // stored
    unsigned recalls = 0;  // sent
    unsigned searches = 0; // answered, found or not
    unsigned refusals = 0; // saves and recalls refused or failed, unknown commands
    unsigned losses = 0;   // of the device
    std::string lastError;
    std::int64_t lastErrorTime = 0;
    // Writing.
    bool dirty = false;
    bool warned = false; // a write failed: said once until one succeeds
    std::chrono::steady_clock::time_point written{};
    std::string folderDos;    // the job folder the instance record was placed for
    std::string folderHost;   // where it lies on the host
    std::string folderRecord; // its path; empty while the folder is the home's own
};

// Starts keeping the record of this program in the home, and writes it.
void statusStart(const std::string& plotter);
// The plotter chosen in the Devices menu.
void statusPlotter(const std::string& plotter);
// Marks the record stopped and writes it at once; the record is kept no more.
void statusStop();
// From the end of every link step: notes a new state and writes what is due.
void statusAfterStep();
// The command just read ended with this status reply, before any data.
void statusExchangeEnded(BYTE status);
// A search or a recall has handed its data to the port.
void statusDataSent();
// The device failed; givenUp names the exchange it ended (", save of job 7 given up").
void statusDeviceLost(const std::string& givenUp);

// The clock of the throttle and the heartbeat; tests replace it.
extern std::chrono::steady_clock::time_point (*recordClock)();

// The record as its file holds it, at the wall-clock time `now`.
std::string statusJson(const StatusRecord& record, std::int64_t now);
// "2026-12-22T04:15:03Z"
std::string isoTime(std::int64_t unixSeconds);
// The name of the instance record for a host and a home: "cutter-pc-1f3a9c0d.json".
std::string instanceRecordName(const std::string& host, const std::string& home);

} // namespace vx::link
