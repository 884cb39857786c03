// Hostile entries in the job folder, each met by a save, a recall and a
// search of job 5 through the link: every reply within three ticks, memory
// bounded, nothing outside the job folder changed, and what the plotter is
// told matches what the folder holds.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "jobstore/joblist.h"
#include "link/link.h"
#include "link/protocol.h"
#include "support/link_fixture.h"

using namespace vxtest;
namespace fs = std::filesystem;
namespace vl = vx::link;

namespace {

constexpr int REPLY_TICKS = 3;
#if defined(__SANITIZE_ADDRESS__)
// Movable blocks move at every lock there, and freed memory waits in the
// sanitizer's quarantine: only an unbounded read still shows.
constexpr long MEMORY_SLACK_KB = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long MEMORY_SLACK_KB = 1024 * 1024;
#else
constexpr long MEMORY_SLACK_KB = 32 * 1024;
#endif
#else
constexpr long MEMORY_SLACK_KB = 32 * 1024;
#endif

// The peak memory of the process so far.
long peakKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Every entry under a folder with what it holds, links not followed, leaving
// one folder out.
std::map<std::string, std::string> entriesUnder(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status st = it->symlink_status();
        std::string what = std::to_string(static_cast<int>(st.type()));
        if (st.type() == fs::file_type::regular) {
            std::ifstream in(it->path(), std::ios::binary);
            what += std::string(std::istreambuf_iterator<char>(in), {});
        } else if (st.type() == fs::file_type::symlink) {
            what += fs::read_symlink(it->path()).string();
        }
        entries[it->path().string()] = what;
    }
    return entries;
}

class HostileFolder : public LinkFixture {
  public:
    using LinkFixture::fileBytes;
    using LinkFixture::hasFile;
    using LinkFixture::home;
    using LinkFixture::jobFolder;
    using LinkFixture::listed;
    using LinkFixture::putFile;

  protected:
    // Steps until the PC has written something, at most REPLY_TICKS times.
    Bytes reply() {
        for (int tick = 0; tick < REPLY_TICKS; ++tick) {
            step();
            if (const Bytes out = written(); !out.empty()) {
                return out;
            }
        }
        return {};
    }
    // The status of a save of job 5.
    int save(const Bytes& job) {
        feed(packet(1, 5, static_cast<int>(job.size()), sum8(job)));
        const Bytes go = reply();
        if (go == packet(1, 5, 0, 0)) {
            feed(job);
            const Bytes status = reply();
            return status.size() == 5 && status[0] == 9 ? status[1] : -1;
        }
        return go.size() == 5 && go[0] == 9 ? go[1] : -1;
    }
    // What a recall (kind 2) or a search (kind 4) of job 5 brings: the data,
    // or empty after status 4 (no such job); "?" for anything else.
    Bytes fetch(int kind) {
        feed(packet(kind, 5, 0, 0));
        const Bytes head = reply();
        if (head == packet(9, vl::STATUS_NO_JOB, 0, 0)) {
            return {};
        }
        if (head.size() != 5 || head[0] != kind || head[1] != 5) {
            return {'?'};
        }
        feed(packet(3, 0, 0, 0)); // the go-ahead
        const Bytes data = reply();
        const std::size_t length = static_cast<std::size_t>(head[2] << 8 | head[3]);
        return data.size() == length && sum8(data) == head[4] ? data : Bytes{'?'};
    }
};

struct HostileRow {
    const char* name;
    std::function<void(HostileFolder&)> make; // the entries, before the list is read
    int saveStatus;
    bool served;           // recall and search then find the saved job
    bool fullList = false; // every line of the list taken once it is read
    std::function<void(HostileFolder&)> after = [](HostileFolder&) {};
};

class HostileEntries : public HostileFolder, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileEntries, RepliesComeInTimeMemoryStaysAndNothingOutsideChanges) {
    const HostileRow& row = GetParam();
    const fs::path outside = home / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "005-20200101-000000.vxo") << "someone else's";
    row.make(*this);
    openWaiting();
    vx::jobstore::rebuild();
    for (int i = 0; row.fullList && i < vx::jobstore::MAX_LINES; ++i) {
        vx::jobstore::addEntry("D", vx::jobstore::EntryKind::Folder);
    }
    const auto before = entriesUnder(home, jobFolder);
    const long peak = peakKb();

    const Bytes job = jobContent("005-NEW", Bytes(2000, 0x5A));
    EXPECT_EQ(save(job), row.saveStatus);
    const Bytes title(job.begin(), job.begin() + 1 + job[0]);
    EXPECT_EQ(fetch(2), row.served ? job : Bytes{}) << "recall";
    EXPECT_EQ(fetch(4), row.served ? title : Bytes{}) << "search";
    EXPECT_EQ(vl::theLink.state, vl::LinkState::Waiting);

    EXPECT_LT(peakKb() - peak, MEMORY_SLACK_KB);
    EXPECT_EQ(entriesUnder(home, jobFolder), before) << "outside the job folder";
    row.after(*this);
}

Bytes stored() {
    return jobContent("005-OLD", Bytes(100, 0x11));
}

const HostileRow ROWS[] = {
    {"NamedPipe",
     [](HostileFolder& f) { ASSERT_EQ(::mkfifo((f.jobFolder / "005.vxo").c_str(), 0600), 0); },
     vl::STATUS_CREATE_FAILED, false, false,
     [](HostileFolder& f) { EXPECT_TRUE(fs::is_fifo(f.jobFolder / "005.vxo")); }},
    {"LinkToDevZero",
     [](HostileFolder& f) { fs::create_symlink("/dev/zero", f.jobFolder / "005.vxo"); },
     vl::STATUS_CREATE_FAILED, false, false,
     [](HostileFolder& f) { EXPECT_EQ(fs::read_symlink(f.jobFolder / "005.vxo"), "/dev/zero"); }},
    {"FolderUnderTheName", [](HostileFolder& f) { fs::create_directory(f.jobFolder / "005.vxo"); },
     vl::STATUS_CREATE_FAILED, false, false,
     [](HostileFolder& f) { EXPECT_TRUE(fs::is_directory(f.jobFolder / "005.vxo")); }},
    {"LargerThanAJob",
     [](HostileFolder& f) { f.putFile("005.vxo", jobContent("005-HUGE", Bytes(8 << 20, 0x77))); },
     vl::STATUS_OK, true, false,
     [](HostileFolder& f) {
         // Kept whole by a second name: nothing of it was read or copied.
         const auto copies = fs::directory_iterator(f.jobFolder / ".history");
         EXPECT_EQ(fs::file_size(copies->path()), (8u << 20) + 10);
     }},
    {"HistoryLinkedOutside",
     [](HostileFolder& f) {
         f.putFile("005.vxo", stored());
         fs::create_directory_symlink(f.home / "outside", f.jobFolder / ".history");
     },
     vl::STATUS_OK, true},
    {"CaseTwins",
     [](HostileFolder& f) {
         f.putFile("005.VXO", jobContent("005-CAPITALS"));
         f.putFile("005.vxo", stored());
     },
     vl::STATUS_OK, true, false,
     [](HostileFolder& f) {
         EXPECT_EQ(f.fileBytes("005.VXO"), jobContent("005-CAPITALS"));
         EXPECT_EQ(f.listed(), (std::vector<std::pair<int, std::string>>{{5, "005-NEW"}}));
     }},
    {"FullList", [](HostileFolder&) {}, vl::STATUS_CREATE_FAILED, false, true,
     [](HostileFolder& f) { EXPECT_FALSE(f.hasFile("005.vxo")); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileEntries, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// Listed and found like any job, but never sent cut short, and never read
// beyond what a job holds.
TEST_F(HostileFolder, AFileLargerThanAJobIsFoundButItsRecallRefused) {
    const Bytes huge = jobContent("005-HUGE", Bytes(8 << 20, 0x77));
    putFile("005.vxo", huge);
    openWaiting();
    const long peak = peakKb();
    vx::jobstore::rebuild();
    EXPECT_EQ(listed(), (std::vector<std::pair<int, std::string>>{{5, "005-HUGE"}}));
    EXPECT_EQ(fetch(4), Bytes(huge.begin(), huge.begin() + 1 + huge[0])) << "search";
    EXPECT_EQ(fetch(2), Bytes{}) << "recall";
    EXPECT_EQ(vl::theLink.state, vl::LinkState::Waiting);
    EXPECT_LT(peakKb() - peak, MEMORY_SLACK_KB);
    EXPECT_EQ(fileBytes("005.vxo").size(), huge.size());
}

} // namespace
