// The command exchanges byte by byte over an in-memory port and a real job
// folder: search, recall, save, command 3 and unknown codes, with the steps at
// which each packet goes out and what each leaves in the folder and the list.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "link/protocol.h"
#include "res/ids.h"
#include "support/faults/file_faults.h"
#include "support/link_fixture.h"
#include "testing/testing.h"
#include "win/comm.h"

namespace fs = std::filesystem;
using namespace vxtest;
namespace vxl = vx::link;
namespace jobstore = vx::jobstore;

namespace {

// Builds the title as it goes over the line: one length byte, then the characters, with no zero
// behind them. "007-BANNER" gives 10 followed by ten characters, eleven bytes in all. The length
// must fit a byte, so titles here stay under 256 characters.
Bytes titleBytes(const std::string& title) {
    Bytes b(title.size() + 1);
    b[0] = static_cast<BYTE>(title.size());
    std::copy(title.begin(), title.end(), b.begin() + 1);
    return b;
}

// Takes its first argument by value, so the caller's bytes stay as they were and a temporary
// packet can be passed straight in.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fills with values that step by 7 and wrap at 256. As 7 is odd, a value comes back after 256
// bytes and not before, so a lost, doubled or shifted byte shows up in a comparison of contents.
Bytes pattern(std::size_t size, BYTE first) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<BYTE>(first + i * 7);
    }
    return b;
}

// Starts each test with the link open and waiting for a command. The helpers rest on written()
// handing over the output since the last call and emptying it: a test that skips a call finds the
// older bytes in front of the next answer.
class ProtocolTest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so without this
        // check the link would be opened on a fixture that is half built.
        if (HasFatalFailure()) {
            return;
        }
        openWaiting();
    }

    // Sends the command and runs the step that reads it.
    Bytes command(const Bytes& bytes) {
        // The result holds just what goes out in the very step that reads the command. The save
        // reply, command 3 and unknown codes answer there; search, recall and refusals give
        // nothing yet and need one more step().
        feed(bytes);
        step();
        return written();
    }

    // Runs one whole save: the command, the data, the status reply. Gives
    // everything the PC wrote.
    Bytes save(int number, const Bytes& data, int checksum) {
        Bytes out = command(packet(1, number, static_cast<int>(data.size()), checksum));
        feed(data);
        // The first step reads and stores the data and leaves the link in StatusReply, the second
        // writes the status. With a single step the status would turn up in the output of the next
        // exchange.
        step(2);
        return concat(out, written());
    }
    // Announces the right sum of the data as sent, before the link writes the number into the
    // title. Tests of a bad sum use the overload with an explicit checksum.
    Bytes save(int number, const Bytes& data) { return save(number, data, sum8(data)); }

    std::vector<int> listedNumbers() const {
        std::vector<int> numbers;
        for (const auto& line : listed()) {
            numbers.push_back(line.first);
        }
        return numbers;
    }
};

TEST(Checksum, IsThePlainEightBitSum) {
    // 0x61 + 0x62 + 0x63 is 0x126, of which the low byte 0x26 stays. The second array gives 0x201
    // and so 0x01, which shows that the carry is dropped and not added back in.
    const BYTE abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(vxl::checksumOf(abc, 3), 0x26);
    const BYTE high[] = {0xFF, 0xFF, 0x03};
    EXPECT_EQ(vxl::checksumOf(high, 3), 0x01);
    EXPECT_EQ(vxl::checksumOf(abc, 0), 0);
}

// ---- Search ----------------------------------------------------------------

struct SearchCase {
    int from;
    int found; // 0: none
};

// Walks one search through its three steps: the command is read, the reply with length and sum
// goes out, and the title follows once five go-ahead bytes are in. A search that finds nothing
// ends at the second step with status 4 and asks for no go-ahead.
TEST_F(ProtocolTest, SearchAnswersTheFirstStoredJobFromTheNumberOn) {
    storeJobs({3, 7});
    // With jobs 3 and 7 stored, a search from 4 passes on to 7 and one from 7 finds 7 itself, so
    // the start number is included. Numbers above 120 get the plain "no job" answer too, unlike a
    // save, which is refused for them.
    const SearchCase cases[] = {{0, 3}, {3, 3},   {4, 7},   {7, 7},
                                {8, 0}, {120, 0}, {121, 0}, {255, 0}};
    for (const SearchCase& c : cases) {
        SCOPED_TRACE("search from " + std::to_string(c.from));
        EXPECT_TRUE(command(packet(4, c.from, 0x12, 0x34)).empty()) << "the reply waits a step";
        EXPECT_EQ(statusText(), "Search Command From Plotter");
        step();
        if (c.found == 0) {
            EXPECT_EQ(written(), Bytes({9, 4, 0, 0, 0}));
            EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
            continue;
        }
        char title[16];
        std::snprintf(title, sizeof title, "%03d-JOB", c.found);
        // The announced size counts the length byte: "003-JOB" has seven characters and is
        // announced as 8.
        const Bytes body = titleBytes(title);
        EXPECT_EQ(written(), packet(4, c.found, static_cast<int>(body.size()), sum8(body)));
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::SearchGoAhead);
        feed({0, 0, 0, 0}); // the go-ahead is read only when whole
        step();
        EXPECT_TRUE(written().empty());
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::SearchGoAhead);
        // The fifth byte completes the go-ahead. Its value is odd on purpose of the test data: the
        // link counts the five bytes and takes the title out whatever they hold.
        feed({0x77});
        step();
        EXPECT_EQ(written(), body);
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
        step();
    }
}

TEST_F(ProtocolTest, SearchReplyCountsAndSumsTheLengthByte) {
    putFile("007.vxo", jobContent("007-BANNER", {1, 2, 3}));
    jobstore::rebuild();
    command(packet(4, 1, 0, 0));
    step();
    // The length is 1 + 10 = 11. The characters add up to 634, with the length byte 644, and 644 -
    // 512 = 132 is the sum. The three data bytes of the job play no part in either.
    EXPECT_EQ(written(), Bytes({4, 7, 0, 11, 132}));
    feed({9, 9, 9, 9, 9});
    step();
    EXPECT_EQ(written(), titleBytes("007-BANNER"));
}

// Length and sum go out one exchange step before the title itself, so both must come from one copy
// taken when the command was read. Were the title looked up again in the list, the plotter would
// get bytes that do not match the sum it was told.
TEST_F(ProtocolTest, SearchSendsTheTitleItSummedAlthoughTheListWasRebuilt) {
    putFile("005.vxo", jobContent("005-FIRST"));
    jobstore::rebuild();
    command(packet(4, 0, 0, 0));
    // Before the reply goes out the window is activated: the job is gone and
    // another one has taken its place.
    fs::remove(jobFolder / "005.vxo");
    putFile("004.vxo", jobContent("004-SECOND-LONGER"));
    jobstore::rebuild();
    step();
    const Bytes body = titleBytes("005-FIRST");
    EXPECT_EQ(written(), packet(4, 5, static_cast<int>(body.size()), sum8(body)));
    // Empties the list between the reply and the go-ahead as well, so the title can't come from
    // the list at this point either.
    jobstore::clear();
    feed({0, 0, 0, 0, 0});
    step();
    EXPECT_EQ(written(), body);
}

// ---- Recall ----------------------------------------------------------------

TEST_F(ProtocolTest, RecallSendsTheFileUpToTheJobBuffer) {
    struct Case {
        std::size_t fileSize;
        std::size_t sent;
        BYTE high, low;
    };
    // 300 is 0x012C, so the high byte is 1 and the low byte 0x2C. 5,128 is 20 * 256 + 8, hence
    // 0x14 and 8; it is the size of the job buffer and the largest file a recall sends.
    const Case cases[] = {{300, 300, 0x01, 0x2C}, {5128, 5128, 0x14, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE("file of " + std::to_string(c.fileSize) + " bytes");
        // The job header of "012-RECALL" takes 12 bytes: the length byte, ten characters and a
        // closing zero. The pattern fills the rest, 288 bytes for the file of 300.
        Bytes content = concat(jobContent("012-RECALL"), pattern(c.fileSize - 12, 3));
        ASSERT_EQ(content.size(), c.fileSize);
        putFile("012.vxo", content);
        jobstore::rebuild();
        EXPECT_TRUE(command(packet(2, 12, 0, 0)).empty());
        EXPECT_EQ(statusText(), "Recall Command From Plotter");
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::RecallReply);
        step();
        const Bytes sent(content.begin(), content.begin() + c.sent);
        EXPECT_EQ(written(), Bytes({2, 12, c.high, c.low, sum8(sent)}));
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::RecallGoAhead);
        // A step without the go-ahead must send nothing: the data waits until the plotter has
        // taken the reply.
        step();
        EXPECT_TRUE(written().empty());
        feed({2, 2, 2, 2, 2});
        step();
        EXPECT_EQ(written(), sent);
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
        step();
    }
}

// Sent cut short, a larger file would arrive under a checksum that matches:
// it is listed and found, but its recall is refused.
TEST_F(ProtocolTest, AFileLargerThanAJobIsFoundButNeverRecalled) {
    const Bytes larger = concat(jobContent("012-LARGE"), pattern(6000 - 11, 3));
    putFile("012.vxo", larger);
    putFile("013.vxo", jobContent("013-GROWS"));
    jobstore::rebuild();
    EXPECT_EQ(listed(),
              (std::vector<std::pair<int, std::string>>{{12, "012-LARGE"}, {13, "013-GROWS"}}));
    // Grown past a job since the list was read.
    putFile("013.vxo", concat(jobContent("013-GROWS"), pattern(6000 - 11, 5)));
    platform::test::LogCapture log;
    for (int number : {12, 13}) {
        SCOPED_TRACE("job " + std::to_string(number));
        command(packet(4, number, 0, 0));
        step();
        char title[16];
        std::snprintf(title, sizeof title, "%03d-%s", number, number == 12 ? "LARGE" : "GROWS");
        const Bytes body = titleBytes(title);
        EXPECT_EQ(written(), packet(4, number, static_cast<int>(body.size()), sum8(body)));
        feed(Bytes(5, 0));
        step();
        EXPECT_EQ(written(), body);
        // Drops the lines the search has logged, so that the check below sees those of the recall
        // alone.
        log.take();

        EXPECT_TRUE(command(packet(2, number, 0, 0)).empty());
        step();
        EXPECT_EQ(written(), packet(9, vxl::STATUS_NO_JOB, 0, 0));
        EXPECT_EQ(log.take(), std::vector<std::string>{"vessaro: warn: recall of job " +
                                                       std::to_string(number) + ": no such job: 0" +
                                                       std::to_string(number) +
                                                       ".vxo is 6,000 bytes, more than a job "
                                                       "holds (5,128)"});
    }
    EXPECT_EQ(fileBytes("012.vxo"), larger);
}

// The list as the folder search gives it: a file is listed under the number
// its name begins with. A search finds the line; a recall sends the
// number's own file, and without one there is no such job.
TEST_F(ProtocolTest, SearchFindsEveryLineAndRecallSendsOnlyTheNumbersOwnFile) {
    struct Case {
        const char* file;
        int number;
        const char* title;
    };
    // 300 does not fit a byte and is listed as 300 - 256 = 44, while "0012" is listed by its first
    // three digits, 001, as 1. A recall then looks for 044.vxo or 001.vxo, and neither exists, so
    // the listed file is not sent under a number that isn't its own.
    const Case cases[] = {{"300.vxo", 44, "300-FAR"}, {"0012.vxo", 1, "001-LONGER-NAME"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(jobFolder);
        fs::create_directories(jobFolder);
        putFile(c.file, jobContent(c.title, {1, 2, 3}));
        jobstore::rebuild();
        ASSERT_EQ(listed(), (std::vector<std::pair<int, std::string>>{{c.number, c.title}}));
        // Both a search from 0 and one from the listed number itself must find the line. One
        // number further on, below, there is nothing left to find.
        for (int from : {0, c.number}) {
            command(packet(4, from, 0, 0));
            step();
            const Bytes body = titleBytes(c.title);
            EXPECT_EQ(written(), packet(4, c.number, static_cast<int>(body.size()), sum8(body)))
                << "search from " << from;
            feed(Bytes(5, 0));
            step();
            EXPECT_EQ(written(), body);
        }
        command(packet(4, c.number + 1, 0, 0));
        step();
        EXPECT_EQ(written(), packet(9, vxl::STATUS_NO_JOB, 0, 0));
        platform::test::LogCapture log;
        command(packet(2, c.number, 0, 0));
        step();
        EXPECT_EQ(written(), packet(9, vxl::STATUS_NO_JOB, 0, 0)) << "recall";
        char line[96];
        std::snprintf(line, sizeof line,
                      "vessaro: info: recall of job %d: no such job: no %03d.vxo in the job folder",
                      c.number, c.number);
        EXPECT_EQ(log.take(), std::vector<std::string>{line});
    }
}

// A recall needs both the line in the list and a readable file. Each way of lacking one ends in
// the same status 4, sent one step after the command, so the plotter cannot tell the causes apart;
// the log can.
TEST_F(ProtocolTest, RecallOfAJobTheListDoesNotHoldOrThatCannotBeReadIsNoJob) {
    storeJobs({2, 9});
    // In the folder but not in the list (copied while the window stayed active).
    putFile("004.vxo", jobContent("004-COPIED"));
    // In the list, but gone from the folder.
    fs::remove(jobFolder / "002.vxo");
    // In the list, but it opens as a folder and cannot be read.
    fs::remove(jobFolder / "009.vxo");
    fs::create_directory(jobFolder / "009.vxo");
    platform::test::LogCapture log;
    // The order of causes: 4 has a file but no line, 2 a line but no file, 9 a line and a folder
    // in the file's place, and 0 and 121 lie outside the job numbers 1 to 120.
    for (int number : {4, 2, 9, 0, 121}) {
        SCOPED_TRACE("recall " + std::to_string(number));
        EXPECT_TRUE(command(packet(2, number, 0, 0)).empty());
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::StatusReply);
        step();
        EXPECT_EQ(written(), Bytes({9, 4, 0, 0, 0}));
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
        // Taken in each round, checked for job 9 alone, so that lines of one number do not pile up
        // for the next.
        const std::vector<std::string> lines = log.take();
        if (number == 9) {
            // With the host path and the cause.
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "vessaro: warn: recall of job 9: 009.vxo cannot be opened: " +
                                 (jobFolder / "009.vxo").string() + ": Is a directory"});
        }
    }
}

TEST_F(ProtocolTest, ALargestRecallWaitsUntilTheWholeJobFitsTheOutputQueue) {
    // The header of "012-FULL" is 8 + 2 = 10 bytes, so the file comes to exactly the size of the
    // job buffer.
    const Bytes content = concat(jobContent("012-FULL"), pattern(vxl::JOB_BUFFER_SIZE - 10, 9));
    ASSERT_EQ(content.size(), std::size_t(vxl::JOB_BUFFER_SIZE));
    putFile("012.vxo", content);
    jobstore::rebuild();
    command(packet(2, 12, 0, 0));
    // DSR down while CTS is up: the reply goes into the queue and stays there.
    comm->setDsr(false);
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::RecallGoAhead);
    feed({0, 0, 0, 0, 0});
    // The first step reads the go-ahead and finds no room: the five reply bytes are still queued
    // in front of a job of 5,128 bytes. The link must stay in RecallData and try again, because a
    // partial write would cut the job short under a sum already sent. The second step shows that
    // it keeps waiting.
    step(2);
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::RecallData)
        << "the job would not fit behind the held reply";
    EXPECT_TRUE(written().empty());
    comm->setDsr(true);
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
    EXPECT_EQ(written(), concat(Bytes({2, 12, 0x14, 0x08, sum8(content)}), content));
}

TEST_F(ProtocolTest, RecallOfAnEmptyFileSendsNoData) {
    storeJobs({6});
    // The file is emptied after storeJobs() has listed it, and the list is not rebuilt, so the
    // recall still finds job 6 and meets a file of no bytes.
    putFile("006.vxo", {});
    command(packet(2, 6, 0, 0));
    step();
    EXPECT_EQ(written(), Bytes({2, 6, 0, 0, 0}));
    // The go-ahead is taken in even for a length of 0. If it stayed in the queue, Waiting would
    // read its five bytes as a command.
    feed({0, 0, 0, 0, 0});
    step();
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
}

// ---- Save ------------------------------------------------------------------

TEST_F(ProtocolTest, SaveRepliesInTheSameStepThenStoresAndAnswersOk) {
    // Leaves 3 as the lowest free number. A save with number 0 asks for that one, and the reply
    // names it, so the plotter learns where its job went. Once 3 is filled the next free number is
    // 5, as 4 is taken.
    storeJobs({1, 2, 4});
    const Bytes data = jobContent("000-NEW", {10, 20, 30});
    EXPECT_EQ(command(packet(1, 0, static_cast<int>(data.size()), sum8(data))),
              Bytes({1, 3, 0, 0, 0}));
    EXPECT_EQ(statusText(), "Save Command From Plotter");
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::SaveData);
    feed(data);
    step();
    EXPECT_TRUE(written().empty()) << "the status reply waits a step";
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::StatusReply);
    step();
    EXPECT_EQ(written(), Bytes({9, 0, 0, 0, 0}));

    Bytes stored = data;
    // Offset 1 skips the length byte. The chosen number replaces the first three characters, so
    // the title sent as "000-NEW" is stored as "003-NEW".
    std::memcpy(stored.data() + 1, "003", 3);
    EXPECT_EQ(fileBytes("003.vxo"), stored);
    EXPECT_EQ(listedNumbers(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(jobstore::JobList.nextFree, 5);
    EXPECT_EQ(folderNames(),
              (std::vector<std::string>{"001.vxo", "002.vxo", "003.vxo", "004.vxo"}));
    const RECT invalid = platform::test::invalidBounds(window);
    EXPECT_TRUE(invalid.right > invalid.left && invalid.bottom > invalid.top)
        << "the window is repainted";
}

// Another program on the folder holds the lock of job 5: an open file of its
// own with the job's byte locked, as a save there holds it.
class OtherProgramsLock {
  public:
    // Takes the lock by opening the lock file, creating it if need be, and locking the one byte
    // whose offset is the job number. Saves of different numbers thus do not block each other. The
    // byte may lie past the end of the file, as locks do not need the bytes to exist.
    OtherProgramsLock(const std::filesystem::path& folder, int number) {
        fd_ = ::open((folder / vx::jobstore::JOB_LOCK_FILE).c_str(), O_RDWR | O_CREAT, 0666);
        // Zeroed as a whole because an open-file-description lock requires l_pid to be 0;
        // otherwise fcntl() fails with EINVAL.
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = number;
        range.l_len = 1;
        // The lock belongs to the open file description and not to the process. That is what lets
        // this object stand for another program: a classic F_SETLK lock would not conflict with
        // one taken by the same test process. F_OFD_SETLK does not wait, so a byte that is already
        // locked leaves held_ false.
        held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
    }
    ~OtherProgramsLock() { release(); }
    // Tells whether the constructor got the lock. Tests assert it first, since without the lock
    // the save would go through at once and prove nothing about waiting.
    bool held() const { return held_; }
    void release() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Closing the descriptor drops the lock, as no other descriptor shares this open file.
            // The -1 keeps the destructor from closing the number a second time after a test has
            // called release(), when it may already belong to another file.
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    bool held_ = false;
};

TEST_F(ProtocolTest, ASaveWhoseNumberAnotherProgramIsSavingWaitsAtItsTicks) {
    putFile("005.vxo", jobContent("005-THEIRS", {1}));
    jobstore::rebuild();
    OtherProgramsLock other(jobFolder, 5);
    ASSERT_TRUE(other.held());
    const Bytes data = jobContent("005-OURS", {2, 3});
    platform::test::LogCapture log;
    command(packet(1, 5, static_cast<int>(data.size()), sum8(data)));
    feed(data);
    // Twenty tries stay well under the bound of 100 after which a save gives up, so the link is
    // still in SaveData when the lock is freed.
    step(20);
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::SaveData);
    EXPECT_TRUE(written().empty()) << "no status while the other save goes on";
    EXPECT_EQ(fileBytes("005.vxo"), jobContent("005-THEIRS", {1}));
    char progress[80] = {};
    GetDlgItemText(vxl::theLink.statusDialog, vx::res::IDC_STATUS_BYTES, progress, sizeof progress);
    EXPECT_STREQ(progress, "12 of 12 bytes") << "all taken in while it waits";
    other.release();
    // The first step gets the lock and stores the job, the second sends the status. The log then
    // shows one line for the whole wait, not one per try.
    step(2);
    EXPECT_EQ(written(), Bytes({9, 0, 0, 0, 0}));
    EXPECT_EQ(fileBytes("005.vxo"), data);
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "vessaro: info: save of job 5 waits: another program is saving it",
                              "vessaro: info: job 5 saved, 12 bytes"}));
}

TEST_F(ProtocolTest, ASaveGivesUpAfterItsBoundWhenTheLockIsNeverFreed) {
    OtherProgramsLock other(jobFolder, 6);
    ASSERT_TRUE(other.held());
    const Bytes data = jobContent("006-OURS", {2, 3});
    platform::test::LogCapture log;
    command(packet(1, 6, static_cast<int>(data.size()), sum8(data)));
    feed(data);
    // The link tries once per step. After 100 steps no status is out yet; the two steps that
    // follow cover giving up and sending the answer.
    step(100);
    EXPECT_TRUE(written().empty());
    step(2);
    EXPECT_EQ(written(), Bytes({9, vxl::STATUS_CREATE_FAILED, 0, 0, 0}));
    EXPECT_FALSE(hasFile("006.vxo"));
    const std::vector<std::string> lines = log.take();
    // One line when the wait begins and one when it ends in failure. The size is asserted before
    // lines[1] is used.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "vessaro: warn: save of job 6 failed: another program has held its lock "
                        "for 100 tries (" +
                            (jobFolder / vx::jobstore::JOB_LOCK_FILE).string() + ")");
}

struct FixUpCase {
    const char* what;
    int number;
    Bytes sent;
    Bytes stored;
};

// The link sums the bytes as they came, then writes a zero behind the title, then the three digits
// of the number. The sum must come first, as both changes alter it, and the zero must come before
// the digits, as a short title lets them overlap.
TEST_F(ProtocolTest, SaveFixesUpTheTitleAfterSummingTheBytesAsSent) {
    // In the first case the zero goes to offset 1 + 6 = 7 and replaces X. With a title of two it
    // goes to offset 3, where the last digit then covers it, and Q at offset 4 stays. With an
    // empty title it goes to offset 1 and the digits cover it likewise. The length byte is left as
    // sent in all three.
    const FixUpCase cases[] = {
        {"the number over the first three characters, a zero behind the title",
         7,
         {6, 'A', 'B', 'C', 'D', 'E', 'F', 'X', 1, 2},
         {6, '0', '0', '7', 'D', 'E', 'F', 0, 1, 2}},
        {"a title of two: the digits cover the zero (intended)",
         12,
         {2, 'A', 'B', 'C', 'Q', 9},
         {2, '0', '1', '2', 'Q', 9}},
        {"an empty title", 99, {0, 'X', 'Y', 'Z', 5}, {0, '0', '9', '9', 5}},
    };
    for (const FixUpCase& c : cases) {
        SCOPED_TRACE(c.what);
        char name[16];
        std::snprintf(name, sizeof name, "%03d.vxo", c.number);
        const Bytes out = save(c.number, c.sent);
        EXPECT_EQ(out, concat(Bytes({1, BYTE(c.number), 0, 0, 0}), {9, 0, 0, 0, 0}));
        EXPECT_EQ(fileBytes(name), c.stored);
    }
}

TEST_F(ProtocolTest, SaveWithABadChecksumTouchesNothing) {
    storeJobs({7});
    const Bytes before = fileBytes("007.vxo");
    const auto listBefore = listed();
    const Bytes data = jobContent("ABC-NEW", {1, 2, 3});
    // The sum of the fixed-up bytes does not do either: only the bytes as sent count.
    Bytes fixed = data;
    std::memcpy(fixed.data() + 1, "007", 3);
    // Guards the test itself: if both sums were equal, the second round below would announce a
    // correct checksum and the save would rightly succeed.
    ASSERT_NE(sum8(fixed), sum8(data));
    for (int checksum : {sum8(data) + 1, int(sum8(fixed))}) {
        // The mask keeps the announced value in one byte, so a sum of 255 plus 1 becomes 0 and is
        // still wrong. The save reply goes out first, since the sum can't be checked until the
        // data is in; then comes status 5.
        EXPECT_EQ(save(7, data, checksum & 0xFF), concat(Bytes({1, 7, 0, 0, 0}), {9, 5, 0, 0, 0}));
    }
    // Announces 7 for bytes that add up to 6, under a number not yet stored: a refused save must
    // not create a file either.
    save(8, {1, 2, 3}, 7);
    EXPECT_EQ(fileBytes("007.vxo"), before);
    EXPECT_EQ(listed(), listBefore);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"007.vxo"}));
}

TEST_F(ProtocolTest, SaveDataIsReadOnlyWhenAllOfItIsWaiting) {
    const Bytes data = jobContent("030-PIECES", pattern(40, 1));
    EXPECT_EQ(command(packet(1, 30, static_cast<int>(data.size()), sum8(data))),
              Bytes({1, 30, 0, 0, 0}));
    // The data is 12 + 40 = 52 bytes, so 26 go in first, then 25, and one is held back. The
    // partial data stays in the input queue, which is why inputCount() gives 51 and no file exists
    // yet.
    const auto half = static_cast<std::ptrdiff_t>(data.size() / 2);
    feed(Bytes(data.begin(), data.begin() + half));
    step();
    feed(Bytes(data.begin() + half, data.end() - 1));
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::SaveData);
    EXPECT_EQ(vxl::inputCount(), data.size() - 1);
    EXPECT_FALSE(hasFile("030.vxo"));
    // The last byte comes with the next command: it stays for Waiting.
    feed(concat({data.back()}, packet(3, 0, 0, 0)));
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::StatusReply);
    // Just the 52 announced bytes were taken. Reading all that was waiting would swallow the next
    // command and leave the link out of step with the plotter.
    EXPECT_EQ(vxl::inputCount(), 5u);
    step();
    EXPECT_EQ(written(), Bytes({9, 0, 0, 0, 0}));
    step();
    // The second status answers command 3. The two look alike, and the separate steps tell them
    // apart.
    EXPECT_EQ(written(), Bytes({9, 0, 0, 0, 0}));
    EXPECT_TRUE(hasFile("030.vxo"));
}

struct TitlelessSaveCase {
    const char* what;
    Bytes sent;
    Bytes stored;
};

// A plotter empties a job this way: stored as sent, acknowledged, the old
// version kept, and the job no longer listed.
TEST_F(ProtocolTest, ASaveWithoutAWholeTitleIsStoredAndDropsOutOfTheList) {
    // With two bytes behind the length, "005" can place its first two digits, and the closing zero
    // for a title of 9 would fall at offset 10, past the end. The fix-up has to keep within the
    // bytes received, so nothing is added to the file.
    const TitlelessSaveCase cases[] = {
        {"no data", {}, {}},
        {"a title length alone", {5}, {5}},
        {"a title cut short: the digits land where it has bytes", {9, 'A', 'B'}, {9, '0', '0'}},
    };
    for (const TitlelessSaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from an empty folder, so that the history holds the one version this
        // save has replaced.
        fs::remove_all(jobFolder);
        fs::create_directories(jobFolder);
        storeJobs({5, 6});
        const Bytes old = fileBytes("005.vxo");
        EXPECT_EQ(save(5, c.sent), concat(Bytes({1, 5, 0, 0, 0}), {9, 0, 0, 0, 0}));
        EXPECT_EQ(fileBytes("005.vxo"), c.stored);
        std::vector<Bytes> kept;
        for (const auto& entry : fs::directory_iterator(jobFolder / ".history")) {
            kept.push_back(fileBytes(".history/" + entry.path().filename().string()));
        }
        EXPECT_EQ(kept, std::vector<Bytes>{old});
        EXPECT_EQ(listedNumbers(), std::vector<int>{6});
        // Jobs 5 and 6 leave 1 as the lowest free number both before and after the save.
        EXPECT_EQ(jobstore::JobList.nextFree, 1);
        command(packet(4, 5, 0, 0));
        step();
        EXPECT_EQ(written()[1], 6) << "the search passes job 5 by";
        feed(Bytes(5, 0));
        step();
        // Takes the title of job 6 out of the output, so that the recall's answer below is
        // compared on its own.
        written();
        command(packet(2, 5, 0, 0));
        step();
        // 005.vxo is in the folder, yet the recall goes by the list and gives the same answer as
        // for a number that was not stored.
        EXPECT_EQ(written(), packet(9, vxl::STATUS_NO_JOB, 0, 0)) << "recall";
    }
}

TEST_F(ProtocolTest, SaveReplacesAStoredJobAndItsEntry) {
    storeJobs({1, 2, 3});
    const Bytes old = fileBytes("002.vxo");
    const Bytes data = jobContent("002-REPLACED", {4, 4});
    save(2, data);
    // The job as it was is kept aside, where nothing lists it.
    std::vector<Bytes> kept;
    for (const auto& entry : fs::directory_iterator(jobFolder / ".history")) {
        kept.push_back(fileBytes(".history/" + entry.path().filename().string()));
    }
    // One save that replaces a file adds one version to the history. The folder listing checked at
    // the end does not show .history.
    EXPECT_EQ(kept, std::vector<Bytes>{old});
    Bytes stored = data;
    std::memcpy(stored.data() + 1, "002", 3);
    EXPECT_EQ(fileBytes("002.vxo"), stored);
    const auto lines = listed();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], (std::pair<int, std::string>{2, "002-REPLACED"}));
    EXPECT_EQ(jobstore::JobList.lineCount, 3);
    EXPECT_EQ(jobstore::JobList.nextFree, 4);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"001.vxo", "002.vxo", "003.vxo"}));
}

TEST_F(ProtocolTest, SaveReplacesAJobFileNamedInCapitals) {
    putFile("007.VXO", jobContent("007-OLD"));
    jobstore::rebuild();
    save(7, jobContent("007-NEW"));
    // The existing file is matched without regard to case and its own spelling is kept. A save
    // that wrote 007.vxo beside it would leave two files for one number.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"007.VXO"}));
    EXPECT_EQ(fileBytes("007.VXO"), jobContent("007-NEW"));
    EXPECT_EQ(listed(), (std::vector<std::pair<int, std::string>>{{7, "007-NEW"}}));
}

TEST_F(ProtocolTest, ALeftoverTemporaryFileIsNeverListedNorTouchedByASave) {
    storeJobs({4});
    putFile(".004.vxo.tmp", jobContent("004-HALF-WRITTEN"));
    // Two forms of temporary name, neither made by the save under test. They might belong to a
    // writer still at work, so they must keep their content's place in the folder, while the
    // save's own temporary file is gone by the end.
    putFile(".004.vxo.1-1@elsewhere.tmp", jobContent("004-ANOTHER-WRITER"));
    jobstore::rebuild();
    EXPECT_EQ(listedNumbers(), (std::vector<int>{4}));
    save(4, jobContent("004-NEW"));
    EXPECT_EQ(folderNames(),
              (std::vector<std::string>{".004.vxo.1-1@elsewhere.tmp", ".004.vxo.tmp", "004.vxo"}));
    EXPECT_EQ(listed()[0].second, "004-NEW");
}

struct RefusedSaveCase {
    const char* what;
    Bytes command;
};

TEST_F(ProtocolTest, SavesThatCannotBeTakenAreRefusedBeforeAnyDataIsRead) {
    // Both limits are tested at the first value beyond them: 121 where 120 is the last number, and
    // 5,129 where the job buffer holds 5,128 bytes.
    const RefusedSaveCase cases[] = {
        {"a number above 120", packet(1, 121, 3, 6)},
        {"number 255", packet(1, 255, 3, 6)},
        {"more than the input queue holds", packet(1, 5, 5129, 6)},
        {"the largest announcement", packet(1, 5, 0xFFFF, 6)},
    };
    for (const RefusedSaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(command(c.command).empty());
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::StatusReply);
        feed({0x50, 0x51, 0x52});
        step();
        EXPECT_EQ(written(), Bytes({9, 4, 0, 0, 0}));
        // Sending the status reads no input, so the three bytes fed before the step are still
        // there.
        EXPECT_EQ(vxl::inputCount(), 3u) << "nothing was read";
        // What the plotter sends anyway is read as packets.
        feed({0x53, 0x54});
        step();
        EXPECT_EQ(written(), Bytes({9, 8, 0, 0, 0}));
        EXPECT_EQ(vxl::inputCount(), 0u);
    }
    EXPECT_TRUE(folderNames().empty());
}

TEST_F(ProtocolTest, SaveWithoutANumberIsRefusedWhenAllNumbersAreTaken) {
    for (int n = 1; n <= 120; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.vxo", n);
        putFile(name, jobContent(std::string(name, 3)));
    }
    jobstore::rebuild();
    // 121 stands for "none free", one past the last number. A save with number 0 must be refused
    // on it and not try to store a job 121.
    ASSERT_EQ(jobstore::JobList.nextFree, 121);
    EXPECT_TRUE(command(packet(1, 0, 3, 6)).empty());
    step();
    EXPECT_EQ(written(), Bytes({9, 4, 0, 0, 0}));
    EXPECT_EQ(jobstore::JobList.lineCount, 120);
}

TEST_F(ProtocolTest, SaveTheLargestJob) {
    // The header of "101-BIG" is 7 + 2 = 9 bytes, so the data comes to 5,128, the largest size
    // that a save accepts.
    const Bytes data = concat(jobContent("101-BIG"), pattern(vxl::JOB_BUFFER_SIZE - 9, 5));
    ASSERT_EQ(data.size(), std::size_t(vxl::JOB_BUFFER_SIZE));
    EXPECT_EQ(save(101, data), concat(Bytes({1, 101, 0, 0, 0}), {9, 0, 0, 0, 0}));
    EXPECT_EQ(fileBytes("101.vxo").size(), data.size());
}

// The job folder on a file system that is full: the new content cannot be
// written, and the stored job must survive.
class FullFolderTest : public ProtocolTest {
  protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // Mounted over the job folder after the base SetUp() has made it, which needs the right to
        // mount. Where that is missing the test is skipped, and mounted stays false so that
        // TearDown() leaves the folder alone.
        if (mount("tmpfs", jobFolder.c_str(), "tmpfs", 0, "size=16k") != 0) {
            GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            // The link is closed and the list cleared before the unmount, because umount() fails
            // with EBUSY while a file on the file system is open.
            closeLink();
            jobstore::clear();
            umount(jobFolder.c_str());
        }
        ProtocolTest::TearDown();
    }
    // Fills the file system with a hidden file.
    void fill() {
        std::ofstream filler(jobFolder / ".filler", std::ios::binary);
        const Bytes chunk(512, 0xEE);
        while (filler.write(reinterpret_cast<const char*>(chunk.data()), chunk.size())) {
            // Pushes each chunk out of the stream's buffer. When the space is gone the flush
            // fails, the stream goes bad and the next write() ends the loop; without it the stream
            // could still hold bytes that were not yet refused.
            filler.flush();
        }
    }
    bool mounted = false;
};

TEST_F(FullFolderTest, AFailedWriteKeepsTheStoredJobAndAnswersCreateFailed) {
    storeJobs({7});
    const Bytes before = fileBytes("007.vxo");
    const auto listBefore = listed();
    fill();
    const Bytes data = concat(jobContent("007-NEW"), pattern(3000, 1));
    // The save reply promises nothing about storing: it goes out before the data is there. The
    // failure comes in the status, as 2.
    EXPECT_EQ(save(7, data), concat(Bytes({1, 7, 0, 0, 0}), {9, 2, 0, 0, 0}));
    EXPECT_EQ(fileBytes("007.vxo"), before);
    EXPECT_EQ(listed(), listBefore);
    // No temporary file is left behind by the failed write, and the old job is still under its
    // name, so the new content was not written over it in place.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{".filler", "007.vxo"}));

    // With room again the same save goes through.
    fs::remove(jobFolder / ".filler");
    EXPECT_EQ(save(7, data), concat(Bytes({1, 7, 0, 0, 0}), {9, 0, 0, 0, 0}));
    EXPECT_EQ(fileBytes("007.vxo").size(), data.size());
    EXPECT_EQ(listed()[0].second, "007-NEW");
}

// ---- Command 3 and unknown codes -------------------------------------------

TEST_F(ProtocolTest, CommandThreeAndUnknownCodesAreAnsweredInTheSameStep) {
    // The four bytes behind the code do not matter. 9 is the code of the link's own status packets
    // and is refused as a command like any other unknown one.
    const std::pair<Bytes, Bytes> cases[] = {
        {{3, 0, 0, 0, 0}, {9, 0, 0, 0, 0}}, {{3, 9, 9, 9, 9}, {9, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0}, {9, 8, 0, 0, 0}}, {{7, 1, 2, 3, 4}, {9, 8, 0, 0, 0}},
        {{9, 0, 0, 0, 0}, {9, 8, 0, 0, 0}}, {{0xFF, 0, 0, 0, 0}, {9, 8, 0, 0, 0}},
    };
    for (const auto& [sent, answer] : cases) {
        SCOPED_TRACE(hex(sent));
        EXPECT_EQ(command(sent), answer);
        EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
        EXPECT_EQ(statusText(), "Waiting for Command From Plotter");
    }
}

// ---- Every write waits for CTS ---------------------------------------------

TEST_F(ProtocolTest, EveryWriteWaitsForCtsWithoutChangingState) {
    // One stored job is enough for all the cases: the search from 0 and the recall both find job
    // 3, and the save names it.
    storeJobs({3});
    struct Case {
        const char* what;
        Bytes lead; // with CTS up these bytes and steps bring the link up to the write
        int steps;
        vxl::LinkState state;
    };
    const Case cases[] = {
        {"search reply", packet(4, 0, 0, 0), 1, vxl::LinkState::SearchReply},
        {"search title", concat(packet(4, 0, 0, 0), Bytes(5, 0)), 2, vxl::LinkState::SearchData},
        {"recall reply", packet(2, 3, 0, 0), 1, vxl::LinkState::RecallReply},
        {"recall data", concat(packet(2, 3, 0, 0), Bytes(5, 0)), 2, vxl::LinkState::RecallData},
        {"save reply", packet(1, 3, 2, 0), 0, vxl::LinkState::SaveReply},
        {"status reply", packet(7, 0, 0, 0), 0, vxl::LinkState::StatusReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feed(c.lead);
        step(c.steps);
        written();
        comm->setCts(false);
        // Two steps, so that a link that gives up or moves on at its second try is caught as well
        // as one that writes at once.
        step(2);
        EXPECT_EQ(vxl::theLink.state, c.state);
        EXPECT_TRUE(written().empty());
        comm->setCts(true);
        step();
        EXPECT_FALSE(written().empty());
        EXPECT_NE(vxl::theLink.state, c.state);

        BYTE junk[64];
        while (vxl::inputCount() > 0) {
            ReadComm(vxl::theLink.portId, junk, sizeof junk);
        }
        // Some cases end in the middle of an exchange: after the save reply the link waits for two
        // data bytes, after the search and recall replies for a go-ahead. Setting the state by
        // hand drops that exchange so the next case starts clean.
        vxl::theLink.state = vxl::LinkState::Waiting;
        written();
    }
}

// ---- The log ---------------------------------------------------------------

struct OutcomeRow {
    const char* exchange;
    Bytes plotter;    // everything the plotter sends, go-aheads and data included
    std::string line; // a pattern: {folder} is the job folder, * any text
    std::vector<vxtest::FileFault> faults = {};
};

// The rows share one folder and run in order, and later ones rest on earlier ones. The first
// stores job 7, which the failed saves then try to replace and which is the last job when the
// search from 8 finds none. Job 9 is refused for its sum, so its recall finds no job.
TEST_F(ProtocolTest, EachExchangeLogsItsOutcomeInOneLine) {
    storeJobs({1, 3});
    // 12 bytes of header and 2,036 of pattern make 2,048, a size above 999 so that the comma in
    // the logged number is tested too.
    const Bytes job = jobContent("007-BANNER", pattern(2048 - 12, 3));
    const Bytes goAhead = packet(1, 0, 0, 0);
    // Command and data in one piece, as the link leaves the data in the queue until its step
    // comes. The name hides the fixture's save() for the rest of this test.
    const Bytes save = concat(packet(1, 7, 2048, sum8(job)), job);
    // Makes a row that sends the same save each time and differs in the file call that fails, the
    // error it reports and the end of the path it applies to. The path end matters where a call
    // occurs more than once: ".tmp" picks the flush of the new file, not that of the folder.
    const auto failedSave = [&](const char* why, vxtest::FileCall call, int error,
                                const std::string& pathEnd) {
        return OutcomeRow{"save",
                          save,
                          std::string("vessaro: warn: save of job 7 failed: ") + why,
                          {vxtest::FileFault{call, error, pathEnd}}};
    };
    // Differs in content from the job 7 stored by the rows before it. Its size is 11 + 101 = 112,
    // which the command announces.
    const Bytes otherJob = jobContent("007-OTHER", pattern(101, 5));
    const Bytes saveOther = concat(packet(1, 7, 112, sum8(otherJob)), otherJob);
    // The wrong sum is logged in decimal: 1 + 2 + 3 + 4 gives 10, and the announced 0x10 is 16. In
    // the last two rows the save itself succeeds, so the line is a warning that says "saved" and
    // names what was lost beside it.
    const OutcomeRow rows[] = {
        {"save", save, "vessaro: info: job 7 saved, 2,048 bytes"},
        {"save beyond the job buffer", packet(1, 8, 8192, 0),
         "vessaro: info: save refused: 8,192 bytes announced, at most 5,128"},
        {"save beyond job 120", packet(1, 130, 10, 0),
         "vessaro: info: save refused: job 130, at most 120"},
        {"save with a wrong sum", concat(packet(1, 9, 4, 0x10), Bytes{1, 2, 3, 4}),
         "vessaro: warn: save of job 9 refused: checksum 10, announced 16"},
        {"recall", concat(packet(2, 1, 0, 0), goAhead), "vessaro: info: job 1 recalled, 11 bytes"},
        {"recall of no job", packet(2, 9, 0, 0), "vessaro: info: recall of job 9: no such job"},
        {"search", concat(packet(4, 2, 0, 0), goAhead),
         "vessaro: info: search from job 2: job 3 found"},
        {"search past the last job", packet(4, 8, 0, 0),
         "vessaro: info: search from job 8: no job"},
        {"unknown command", packet(6, 0, 0, 0),
         "vessaro: info: command 6 refused: no such command"},
        // Each failed save names its cause and the host path it met.
        failedSave("cannot write {folder}/.007.vxo.*.tmp: No space left on device",
                   vxtest::FileCall::Write, ENOSPC, ".tmp"),
        failedSave("cannot flush {folder}/.007.vxo.*.tmp: Input/output error",
                   vxtest::FileCall::Fsync, EIO, ".tmp"),
        failedSave("cannot create {folder}/.007.vxo.*.tmp: Permission denied",
                   vxtest::FileCall::Open, EACCES, ".tmp"),
        failedSave("cannot replace {folder}/007.vxo: Input/output error", vxtest::FileCall::Rename,
                   EIO, "/007.vxo"),
        // The job is replaced and served: only its lasting is in doubt.
        {"save whose folder cannot be flushed",
         save,
         "vessaro: warn: job 7 saved, 2,048 bytes, but it may not last a power cut: "
         "cannot flush the job folder {folder}: Input/output error",
         {vxtest::FileFault{vxtest::FileCall::Fsync, EIO, "/" + jobFolder.filename().string()}}},
        // So is one whose replaced version the history cannot take: no hard
        // links here, and no room for a copy.
        {"save whose replaced version cannot be kept",
         saveOther,
         "vessaro: warn: job 7 saved, 112 bytes, but the version it replaced is not kept: cannot "
         "name the copy {folder}/.history/007-*.vxo: No space left on device",
         {vxtest::FileFault{vxtest::FileCall::Link, EPERM, ".vxo", -1},
          vxtest::FileFault{vxtest::FileCall::Rename, ENOSPC, ".vxo"}}},
    };
    platform::test::LogCapture log;
    for (const OutcomeRow& row : rows) {
        SCOPED_TRACE(row.exchange + (" " + row.line));
        for (const vxtest::FileFault& fault : row.faults) {
            vxtest::injectFileFault(fault);
        }
        feed(row.plotter);
        // A whole exchange takes three steps when all its bytes are waiting, so six leave room,
        // and the assertion below shows that the link did come back to Waiting.
        step(6);
        // Faults that the row did not meet must not reach the next one.
        vxtest::clearFileFaults();
        ASSERT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
        written();
        std::string pattern = row.line;
        if (const std::size_t at = pattern.find("{folder}"); at != std::string::npos) {
            // 8 is the length of "{folder}", which occurs at most once in a line. The real path is
            // put in here because the folder differs from run to run.
            pattern.replace(at, 8, jobFolder.string());
        }
        const std::vector<std::string> lines = log.take();
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        // With flags of 0 a star also matches slashes and dots, so it covers whatever the
        // temporary or history name contains at that place.
        EXPECT_EQ(::fnmatch(pattern.c_str(), lines[0].c_str(), 0), 0) << lines[0];
    }
    // Command 3 is routine: only at debug level.
    feed(packet(3, 0, 0, 0));
    step(2);
    EXPECT_TRUE(log.take().empty());
}

} // namespace

namespace {

// Reads the progress text of the status dialog. The buffer is zeroed first, so an empty control
// gives an empty string, which the tests take as "no transfer shown".
std::string bytesLine() {
    char text[80] = {};
    GetDlgItemText(vxl::theLink.statusDialog, vx::res::IDC_STATUS_BYTES, text, sizeof text);
    return text;
}

// Under the command's text, which stays as it was: the bytes of a save
// waiting in the input queue at every step, until the job is stored.
TEST_F(ProtocolTest, SaveShowsTheBytesTakenInAtEveryStep) {
    const Bytes data = concat(jobContent("101-BIG"), pattern(vxl::JOB_BUFFER_SIZE - 9, 5));
    EXPECT_EQ(command(packet(1, 101, static_cast<int>(data.size()), sum8(data))),
              Bytes({1, 101, 0, 0, 0}));
    EXPECT_EQ(bytesLine(), "0 of 5,128 bytes");
    // The count follows the bytes waiting in the input queue, not bytes already read: the link
    // reads none of them until all 5,128 are there.
    feed(Bytes(data.begin(), data.begin() + 2048));
    step();
    EXPECT_EQ(statusText(), "Save Command From Plotter");
    EXPECT_EQ(bytesLine(), "2,048 of 5,128 bytes");
    feed(Bytes(data.begin() + 2048, data.end() - 1));
    step();
    EXPECT_EQ(bytesLine(), "5,127 of 5,128 bytes");
    // The last byte lets the job be read and stored in this one step, so a full "5,128 of 5,128"
    // is not seen here. It does show while a save waits for another program's lock.
    feed(Bytes(data.end() - 1, data.end()));
    step();
    EXPECT_EQ(bytesLine(), "") << "stored: the exchange is over";
    step(2);
    EXPECT_EQ(written(), Bytes({9, 0, 0, 0, 0}));
    EXPECT_EQ(statusText(), "Waiting for Command From Plotter");
    EXPECT_EQ(bytesLine(), "");
}

// A recall's job is written whole; what it shows is what has left the
// output queue, until all of it has gone.
TEST_F(ProtocolTest, RecallShowsTheBytesThatHaveLeftTheOutputQueue) {
    const Bytes content = concat(jobContent("012-RECALL"), pattern(3000 - 12, 3));
    putFile("012.vxo", content);
    jobstore::rebuild();
    EXPECT_TRUE(command(packet(2, 12, 0, 0)).empty());
    EXPECT_EQ(bytesLine(), "");
    step(); // the reply
    written();
    feed({2, 2, 2, 2, 2});
    // With DSR down and CTS up the link may still write into the output queue, but nothing leaves
    // it. The state therefore returns to Waiting while the plotter has none of the job.
    comm->setDsr(false); // the plotter holds the data back
    step();
    EXPECT_EQ(vxl::theLink.state, vxl::LinkState::Waiting);
    EXPECT_TRUE(written().empty());
    // Progress has to outlast the state: the link is already Waiting, and the line stays until the
    // queue has drained. It would otherwise vanish before the first byte had gone.
    EXPECT_EQ(bytesLine(), "0 of 3,000 bytes");
    comm->setDsr(true);
    step();
    EXPECT_EQ(written(), content);
    EXPECT_EQ(statusText(), "Waiting for Command From Plotter");
    EXPECT_EQ(bytesLine(), "");
}

} // namespace
