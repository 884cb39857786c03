// The status record: what it holds after each kind of event, when it is
// written (only after a change, at most every RECORD_MIN_INTERVAL_MS, and as
// a heartbeat), and where (the home; the job folder's .instances/ when the
// folder lies outside the home).
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "host/records.h"
#include "link/link.h"
#include "link/status_record.h"
#include "support/link_fixture.h"
#include "testing/core.h"
#include "win/dos.h"

namespace fs = std::filesystem;
namespace vxl = vx::link;
using nlohmann::json;
using vxtest::Bytes;
using vxtest::jobContent;
using vxtest::packet;
using vxtest::sum8;

namespace {

std::chrono::steady_clock::time_point fakeNow;

std::chrono::steady_clock::time_point fakeClock() {
    return fakeNow;
}

json readRecord(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return nullptr;
    }
    return json::parse(in, nullptr, false);
}

class StatusRecordTest : public vxtest::LinkFixture {
  public:
    // For the events' table.
    using LinkFixture::comm;
    using LinkFixture::feed;
    using LinkFixture::openWaiting;
    using LinkFixture::step;

  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        fakeNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        vxl::recordClock = fakeClock;
    }
    void TearDown() override {
        vxl::recordClock = std::chrono::steady_clock::now;
        LinkFixture::TearDown();
    }
    // Past the throttle, as between two events a person could tell apart.
    void later(int ms = vxl::RECORD_MIN_INTERVAL_MS) { fakeNow += std::chrono::milliseconds(ms); }
    json homeRecord() const { return readRecord(home / vxl::HOME_RECORD_NAME); }
};

struct Event {
    const char* what;
    std::function<void(StatusRecordTest&)> act;
    const char* state;
    const char* kind; // of the last exchange; nullptr for none
    int job;
    unsigned bytes;
    const char* outcome;
    // saves, recalls, searches, refusals, device losses
    std::array<unsigned, 5> counts;
    const char* error; // the last error; nullptr for none
};

} // namespace

// One instance from start to stop: every kind of event in turn, each
// checked in the file as a reader elsewhere would see it.
TEST_F(StatusRecordTest, HoldsWhatEachEventLeaves) {
    storeJobs({2, 5});
    const Bytes saved = jobContent("007-SIGN", {'P', 'U', ';'});
    Bytes damaged = jobContent("007-BAD", {1});
    const std::vector<Event> events = {
        {"started, no port yet",
         [](StatusRecordTest&) { vxl::statusStart("Cutter"); },
         "Closed",
         nullptr,
         0,
         0,
         "",
         {0, 0, 0, 0, 0},
         nullptr},
        {"the port opened",
         [](StatusRecordTest& t) {
             t.openWaiting();
             t.step();
         },
         "Waiting",
         nullptr,
         0,
         0,
         "",
         {0, 0, 0, 0, 0},
         nullptr},
        {"a save stored",
         [&](StatusRecordTest& t) {
             t.feed(packet(1, 7, static_cast<int>(saved.size()), sum8(saved)));
             t.step();
             t.feed(saved);
             t.step(3);
         },
         "Waiting",
         "save",
         7,
         static_cast<unsigned>(saved.size()),
         "stored",
         {1, 0, 0, 0, 0},
         nullptr},
        {"a save with a bad checksum",
         [&](StatusRecordTest& t) {
             t.feed(packet(1, 8, static_cast<int>(damaged.size()), sum8(damaged) + 1));
             t.step();
             t.feed(damaged);
             t.step(3);
         },
         "Waiting",
         "save",
         8,
         static_cast<unsigned>(damaged.size()),
         "bad checksum",
         {1, 0, 0, 1, 0},
         "save of job 8: bad checksum"},
        {"a recall sent",
         [](StatusRecordTest& t) {
             t.feed(packet(2, 2, 0, 0));
             t.feed(packet(0, 0, 0, 0));
             t.step(4);
         },
         "Waiting",
         "recall",
         2,
         static_cast<unsigned>(fileBytes("002.vxo").size()),
         "sent",
         {1, 1, 0, 1, 0},
         "save of job 8: bad checksum"},
        {"a recall of no job: refused, yet no fault here",
         [](StatusRecordTest& t) {
             t.feed(packet(2, 9, 0, 0));
             t.step(3);
         },
         "Waiting",
         "recall",
         9,
         0,
         "no such job",
         {1, 1, 0, 2, 0},
         "save of job 8: bad checksum"},
        {"a search that finds a job",
         [](StatusRecordTest& t) {
             t.feed(packet(4, 3, 0, 0));
             t.feed(packet(0, 0, 0, 0));
             t.step(4);
         },
         "Waiting",
         "search",
         5,
         fileBytes("005.vxo")[0] + 1u,
         "sent",
         {1, 1, 1, 2, 0},
         "save of job 8: bad checksum"},
        {"a search past the last job",
         [](StatusRecordTest& t) {
             t.feed(packet(4, 50, 0, 0));
             t.step(3);
         },
         "Waiting",
         "search",
         50,
         0,
         "no such job",
         {1, 1, 2, 2, 0},
         "save of job 8: bad checksum"},
        {"an unknown command",
         [](StatusRecordTest& t) {
             t.feed(packet(7, 0, 0, 0));
             t.step(2);
         },
         "Waiting",
         "command 7",
         0,
         0,
         "no such command",
         {1, 1, 2, 3, 0},
         "save of job 8: bad checksum"},
        {"the device lost",
         [](StatusRecordTest& t) {
             t.comm->fail();
             t.step();
         },
         "AwaitingDevice",
         "command 7",
         0,
         0,
         "no such command",
         {1, 1, 2, 3, 1},
         "device lost"},
        {"a clean exit",
         [](StatusRecordTest&) { vxl::statusStop(); },
         "Stopped",
         "command 7",
         0,
         0,
         "no such command",
         {1, 1, 2, 3, 1},
         "device lost"},
    };
    for (const Event& e : events) {
        SCOPED_TRACE(e.what);
        later();
        e.act(*this);
        // What the event's later steps noted goes out at the next step's end.
        later();
        vxl::statusAfterStep();
        const json r = homeRecord();
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(r["state"], e.state);
        EXPECT_EQ(r["running"], std::string(e.state) != "Stopped");
        EXPECT_EQ(r["home"], home.string());
        EXPECT_EQ(r["pid"], ::getpid());
        EXPECT_EQ(r["plotter"], "Cutter");
        if (e.kind == nullptr) {
            EXPECT_TRUE(r["last_exchange"].is_null());
        } else {
            EXPECT_EQ(r["last_exchange"]["kind"], e.kind);
            EXPECT_EQ(r["last_exchange"]["job"], e.job);
            EXPECT_EQ(r["last_exchange"]["bytes"], e.bytes);
            EXPECT_EQ(r["last_exchange"]["outcome"], e.outcome);
            EXPECT_TRUE(r["last_exchange"]["time"].is_string());
        }
        const json& c = r["counts"];
        EXPECT_EQ((std::array<unsigned, 5>{c["saves"], c["recalls"], c["searches"], c["refusals"],
                                           c["device_losses"]}),
                  e.counts);
        if (e.error == nullptr) {
            EXPECT_TRUE(r["last_error"].is_null());
        } else {
            EXPECT_EQ(r["last_error"]["text"].get<std::string>().rfind(e.error, 0), 0u)
                << r["last_error"]["text"];
        }
    }
    const json r = homeRecord();
    EXPECT_EQ(r["port"], PORT);
    EXPECT_EQ(r["folder"], "J:\\");
    EXPECT_EQ(r["folder_host"], fs::canonical(jobFolder).string());
    EXPECT_FALSE(fs::exists(jobFolder / vxl::INSTANCE_FOLDER_NAME))
        << "a job folder inside the home is nobody else's";
    // Stopped: the record, and no second file of its rewrites beside it.
    for (const auto& entry : fs::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == vxl::HOME_RECORD_NAME || name.rfind(vxl::HOME_RECORD_NAME, 0) != 0)
            << name;
    }
}

TEST_F(StatusRecordTest, AStartClearsWhatAKilledProgramLeftBesideItsRecord) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const fs::path leftover =
        home / (std::string(vxl::HOME_RECORD_NAME) + "." + std::to_string(child) + ".tmp");
    vxtest::TempHome::writeFile(leftover.string(), "{\"state\": \"waiting\"}\n");
    vxl::statusStart("Cutter");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(homeRecord()["plotter"], "Cutter");
}

// A chosen plotter waits two seconds before its first step: the record says
// it opens meanwhile, not that the link is closed.
TEST_F(StatusRecordTest, SaysOpeningAsSoonAsAPlotterIsChosen) {
    vxl::statusStart("Cutter");
    later();
    vxl::PortSelection selection;
    std::snprintf(selection.portName.data(), selection.portName.size(), "%s", PORT);
    vxl::requestOpen(selection);
    EXPECT_EQ(homeRecord()["state"], "Opening");
}

TEST_F(StatusRecordTest, IsWrittenAfterAChangeAtMostEveryIntervalAndAsAHeartbeat) {
    vxl::statusStart("Cutter");
    later();
    openWaiting();
    const fs::path path = home / vxl::HOME_RECORD_NAME;
    // The opening went out at once; the port's opening within the interval waits.
    ASSERT_EQ(homeRecord()["state"], "Opening") << "the first change went out at once";
    later();
    step();
    ASSERT_EQ(homeRecord()["state"], "Waiting");

    // Idle steps change nothing and write nothing.
    fs::remove(path);
    later(1000);
    step(5);
    EXPECT_FALSE(fs::exists(path));

    // A change within the interval waits for it, then goes out.
    feed(packet(7, 0, 0, 0));
    step();
    ASSERT_EQ(homeRecord()["last_exchange"]["kind"], "command 7");
    feed(packet(2, 9, 0, 0));
    later(vxl::RECORD_MIN_INTERVAL_MS - 1);
    step(2);
    EXPECT_EQ(homeRecord()["last_exchange"]["kind"], "command 7") << "throttled";
    later(1);
    step();
    EXPECT_EQ(homeRecord()["last_exchange"]["kind"], "recall");

    // Nothing changes for a minute: the record is written again all the same.
    fs::remove(path);
    later(vxl::RECORD_HEARTBEAT_S * 1000 - 1);
    step();
    EXPECT_FALSE(fs::exists(path));
    later(1);
    step();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(home) == false);
    for (const auto& entry : fs::directory_iterator(home)) {
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path() << " left behind";
    }
}

// A job folder outside the home may serve other homes: the record goes there
// too, under this host's and home's own name, and leaves with the folder.
TEST_F(StatusRecordTest, AFolderOutsideTheHomeHoldsAnInstanceRecord) {
    const std::string shared = vxtest::TempHome::makeFolder(
        fs::temp_directory_path() / ("vx-shared-" + std::to_string(::getpid())));
    tempHome->linkDrive('k', shared);
    ASSERT_EQ(_chdir("K:\\"), 0);
    ASSERT_EQ(_chdrive('K' - 'A' + 1), 0);
    vxl::statusStart("Cutter");
    const fs::path instance = fs::path(shared) / vxl::INSTANCE_FOLDER_NAME /
                              vxl::instanceRecordName(platform::hostName(), home.string());
    ASSERT_TRUE(fs::exists(instance));
    EXPECT_EQ(readRecord(instance), homeRecord());
    later();
    vxl::statusPlotter("Cutter 2");
    vxl::statusAfterStep();
    EXPECT_EQ(readRecord(instance)["plotter"], "Cutter 2");

    // Back to a folder of the home: the shared record goes.
    ASSERT_EQ(_chdrive('J' - 'A' + 1), 0);
    later();
    openWaiting();
    EXPECT_FALSE(fs::exists(instance));
    EXPECT_TRUE(fs::is_empty(fs::path(shared) / vxl::INSTANCE_FOLDER_NAME))
        << "nothing of its rewrites stays behind";
    EXPECT_EQ(homeRecord()["folder"], "J:\\");
    fs::remove_all(shared);
}

TEST(StatusRecordNames, OnePerHostAndHomeInCharactersEveryFileSystemTakes) {
    const std::string a = vxl::instanceRecordName("cutter pc", "/var/lib/vessaro/cutter1");
    EXPECT_TRUE(a.starts_with("cutter-pc-")) << a;
    EXPECT_TRUE(a.ends_with(".json")) << a;
    EXPECT_NE(a, vxl::instanceRecordName("cutter pc", "/var/lib/vessaro/cutter2"));
    EXPECT_NE(a, vxl::instanceRecordName("other", "/var/lib/vessaro/cutter1"));
    EXPECT_EQ(a, vxl::instanceRecordName("cutter pc", "/var/lib/vessaro/cutter1"));
}

TEST(StatusRecordJson, EscapesWhatAPathOrANameMayHold) {
    vxl::StatusRecord r;
    r.home = "/home/pat/\"odd\"\\dir";
    r.plotter = "Cut\tter";
    const json parsed = json::parse(vxl::statusJson(r, 1'798'761'600));
    EXPECT_EQ(parsed["home"], r.home);
    EXPECT_EQ(parsed["plotter"], r.plotter);
    EXPECT_EQ(parsed["updated"], "2027-01-01T00:00:00Z");
    EXPECT_TRUE(parsed["since"].is_null());
}

// A record that cannot be written costs the link nothing but one line in
// the log, and is written again once it can be.
TEST_F(StatusRecordTest, AFailedWriteIsSaidOnceAndTheLinkGoesOn) {
    const fs::path path = home / vxl::HOME_RECORD_NAME;
    fs::create_directory(path); // a rename cannot replace a folder by a file
    platform::test::LogCapture log;
    vxl::statusStart("Cutter");
    later();
    openWaiting();
    later();
    step();
    std::vector<std::string> lines = log.take();
    // With the cause: the folder in the record's place.
    const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("the status record cannot be written: ") != std::string::npos &&
               l.ends_with(": Is a directory");
    });
    EXPECT_EQ(said, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);

    fs::remove(path);
    later();
    feed(packet(7, 0, 0, 0));
    step();
    EXPECT_EQ(homeRecord()["last_exchange"]["kind"], "command 7");
    for (const auto& entry : fs::directory_iterator(home)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path() << " left behind";
    }
}
