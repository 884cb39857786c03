// The job folder failing under a save: read-only, full, or gone while it is
// the current folder. Root, whom file modes do not stop, gets a read-only or
// full folder from a small tmpfs mounted over it.
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/mount.h>

#include "jobstore/joblist.h"
#include "link/link.h"
#include "link/protocol.h"
#include "support/link_fixture.h"
#include "win/dos.h"

using namespace vxtest;
namespace fs = std::filesystem;
namespace vl = vx::link;

namespace {

// A tmpfs over a folder for the length of a test.
class TmpfsMount {
  public:
    // A mount that fails, as it does without root, throws nothing; it leaves mounted_ false for
    // the test to ask and skip on.
    TmpfsMount(const fs::path& where, const char* options) : where_(where) {
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
    }
    ~TmpfsMount() {
        // Only a mount made here is undone. MNT_DETACH takes it out of the tree at once, even
        // while something still uses it.
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    bool makeReadOnly() {
        // MS_REMOUNT changes the flags of the mount already there, so files written before stay
        // readable.
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills what is left with one file.
    void fill() const {
        std::ofstream out(where_ / "filler", std::ios::binary);
        const std::string block(4096, 'F');
        // Ends on the first failed write or flush: a failed flush leaves the stream bad, and the
        // next write then fails too.
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            out.flush();
        }
    }

  private:
    fs::path where_;
    bool mounted_ = false;
};

// Every file under a folder with its size: what a save might have touched.
std::map<std::string, std::uintmax_t> filesUnder(const fs::path& root) {
    std::map<std::string, std::uintmax_t> files;
    std::error_code ignored;
    // With the error code, a missing root gives the end iterator instead of an exception, so the
    // map is just empty.
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_regular_file(ignored)) {
            files[it->path().string()] = it->file_size(ignored);
        }
    }
    return files;
}

class ReliabilityFolder : public LinkFixture {
  protected:
    // The whole save exchange; gives what the PC wrote.
    Bytes save(int number, const Bytes& job) {
        // Takes away earlier output, so that the bytes returned belong to this save alone.
        written();
        feed(packet(1, number, static_cast<int>(job.size()), sum8(job)));
        step();
        feed(job);
        step(2);
        return written();
    }
    // The bytes a save should bring: the go-ahead for the number, then the status. A refused save
    // gets both as well, since the failure is told only after the data: job 7 gives packet 1, 7,
    // 0, 0 and then packet 9 with the status.
    static Bytes savedAs(int number, BYTE status) {
        Bytes b = packet(1, number, 0, 0);
        const Bytes s = packet(9, status, 0, 0);
        b.insert(b.end(), s.begin(), s.end());
        return b;
    }
};

struct FullOrReadOnly {
    const char* name;
    const char* options;
    bool readOnly;
};

class FolderRefusesSave : public ReliabilityFolder,
                          public ::testing::WithParamInterface<FullOrReadOnly> {};

TEST_P(FolderRefusesSave, TheSaveIsAnsweredCreateFailedAndTheStoredJobStaysWhole) {
    // Mounted before anything is stored, or the mount would hide the old job.
    TmpfsMount mount(jobFolder, GetParam().options);
    if (!mount.mounted()) {
        GTEST_SKIP() << "no tmpfs mount here (needs root)";
    }
    openWaiting();
    const Bytes old = jobContent("007-OLD", Bytes(300, 0x11));
    putFile("007.vxo", old);
    vx::jobstore::rebuild();
    const auto listedBefore = listed();
    if (GetParam().readOnly) {
        ASSERT_TRUE(mount.makeReadOnly());
    } else {
        mount.fill();
    }

    // Needs more room than the old job: 5009 bytes against 309, so with 4 KB pages two pages
    // instead of one.
    const Bytes replacement = jobContent("007-NEW", Bytes(5000, 0x22));
    EXPECT_EQ(save(7, replacement), savedAs(7, vl::STATUS_CREATE_FAILED));
    EXPECT_EQ(fileBytes("007.vxo"), old);
    // Job 8 has no stored file, so this tries a new name where job 7 tried a replacement.
    EXPECT_EQ(save(8, jobContent("008-NEW", Bytes(5000, 0x33))),
              savedAs(8, vl::STATUS_CREATE_FAILED));
    EXPECT_FALSE(hasFile("008.vxo"));
    EXPECT_EQ(listed(), listedBefore);
    for (const auto& entry : fs::directory_iterator(jobFolder)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(vl::theLink.state, vl::LinkState::Waiting);
}

// The read-only mount keeps free room, so only its mode can refuse the save.
INSTANTIATE_TEST_SUITE_P(Mounts, FolderRefusesSave,
                         ::testing::Values(FullOrReadOnly{"ReadOnly", "size=64k", true},
                                           FullOrReadOnly{"Full", "size=16k", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct GoneFolder {
    const char* name;
    const char* dosPath;  // the job folder, made current
    const char* hostPart; // its host folder below the folder behind J:
};

class FolderGone : public ReliabilityFolder, public ::testing::WithParamInterface<GoneFolder> {};

TEST_P(FolderGone, TheListIsEmptyASaveFailsAndTheFolderWorksAgainOnceItIsBack) {
    // An empty hostPart leaves the path at the job folder itself.
    const fs::path folder = jobFolder / GetParam().hostPart;
    fs::create_directories(folder);
    ASSERT_EQ(_chdir(GetParam().dosPath), 0);
    TempHome::writeJob((folder / "001.vxo").string(), "001-STORED");
    openWaiting();
    vx::jobstore::rebuild();
    ASSERT_EQ(listed().size(), 1u);

    fs::remove_all(folder);
    // Taken after the removal, so any file the failed save leaves elsewhere shows as a difference.
    const auto before = filesUnder(home);
    EXPECT_EQ(vx::jobstore::rebuild(), 1);
    EXPECT_TRUE(listed().empty());

    const Bytes job = jobContent("002-LOST", Bytes(50, 0x44));
    EXPECT_EQ(save(2, job), savedAs(2, vl::STATUS_CREATE_FAILED));
    feed(packet(4, 0, 0, 0)); // search
    step(2);
    EXPECT_EQ(written(), packet(9, vl::STATUS_NO_JOB, 0, 0));
    // Job 1 was listed before the folder went, so an answer from a stale list would show here.
    feed(packet(2, 1, 0, 0)); // recall
    step(2);
    EXPECT_EQ(written(), packet(9, vl::STATUS_NO_JOB, 0, 0));
    EXPECT_EQ(filesUnder(home), before) << "nothing is written anywhere else";

    fs::create_directories(folder);
    // No _chdir or rebuild comes first: the save itself must find the folder again.
    EXPECT_EQ(save(2, job), savedAs(2, vl::STATUS_OK));
    EXPECT_TRUE(fs::exists(folder / "002.vxo"));
    // Only job 2 is listed, as job 1 went with the old folder.
    EXPECT_EQ(listed().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderGone,
                         ::testing::Values(GoneFolder{"DriveFolder", "J:\\", ""},
                                           GoneFolder{"SubFolder", "J:\\JOBS", "JOBS"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
