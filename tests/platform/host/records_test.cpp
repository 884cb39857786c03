// Status records replaced whole: a reader sees the old content or the new,
// and a record rewritten again and again keeps its file and its blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/records.h"
#include "support/home.h"

namespace {

using vxtest::TempHome;

// A failed stat gives 0, so two missing files would compare equal; the test that compares inodes
// therefore also checks that the first two differ.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The name of the second file that rewrites keep beside a record: for process 4711 it is
// status.json.4711.tmp. The tests look for leftovers under it, so it must match the name the
// records code builds.
std::string spareOf(const std::string& path) {
    return path + "." + std::to_string(platform::processId()) + ".tmp";
}

// pread takes its offset from what is already gathered, so the descriptor's own position is
// neither used nor moved. A text of 300 bytes comes as 256 and then 44; the next call gives 0 and
// ends the loop, as an error's -1 would.
std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

class RecordsTest : public ::testing::Test {
  protected:
    TempHome home;
    std::string path = home.path() + "/status.json";
};

TEST_F(RecordsTest, ARewrittenRecordHoldsTheLatestWholeAndKeepsItsFiles) {
    // Longer, shorter, longer again: no tail of an earlier record stays.
    const std::string records[] = {std::string(900, 'a') + "\n", "{\"b\": 1}\n",
                                   std::string(300, 'c') + "\n", "{\"d\": 22}\n"};
    ino_t inodes[4] = {};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(platform::rewriteRecord(path, records[i])) << i;
        EXPECT_EQ(TempHome::readFile(path), records[i]) << i;
        inodes[i] = inodeOf(path);
    }
    // Two files take turns: a rewrite frees no file, so none of its blocks.
    EXPECT_EQ(inodes[2], inodes[0]);
    EXPECT_EQ(inodes[3], inodes[1]);
    EXPECT_NE(inodes[1], inodes[0]);
    // After the fourth rewrite the record's own name holds records[3], and the file it replaced,
    // with records[2], lies under the spare name.
    EXPECT_EQ(TempHome::readFile(spareOf(path)), records[2]);
}

TEST_F(RecordsTest, AReaderOfTheRecordBeforeARewriteStillReadsItWhole) {
    ASSERT_TRUE(platform::rewriteRecord(path, "{\"first\": true}\n"));
    // Two rewrites first, so that both files exist and the third goes into the one the reader does
    // not have open.
    ASSERT_TRUE(platform::rewriteRecord(path, "{\"second\": true}\n"));
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(platform::rewriteRecord(path, "{\"third\": true, \"longer\": true}\n"));
    EXPECT_EQ(readAll(reader), "{\"second\": true}\n");
    ::close(reader);
}

TEST_F(RecordsTest, WhatStaysBesideARecordGoesWhenItsRewritesEndOrItIsRemoved) {
    ASSERT_TRUE(platform::rewriteRecord(path, "{\"one\": 1}\n"));
    ASSERT_TRUE(platform::rewriteRecord(path, "{\"two\": 2}\n"));
    ASSERT_EQ(::access(spareOf(path).c_str(), F_OK), 0);
    platform::endRewrites(path);
    EXPECT_NE(::access(spareOf(path).c_str(), F_OK), 0);
    EXPECT_EQ(TempHome::readFile(path), "{\"two\": 2}\n");

    // Rewriting works again after endRewrites; two rewrites bring the spare back, so that
    // removeRecord has both files to take away.
    ASSERT_TRUE(platform::rewriteRecord(path, "{\"three\": 3}\n"));
    ASSERT_TRUE(platform::rewriteRecord(path, "{\"four\": 4}\n"));
    platform::removeRecord(path);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_NE(::access(spareOf(path).c_str(), F_OK), 0);
}

TEST_F(RecordsTest, AReplacedRecordLeavesNothingBesideIt) {
    // A writer that writes once (a page of the fleet) keeps no second file.
    ASSERT_TRUE(platform::replaceRecord(path, std::string(700, 'x')));
    ASSERT_TRUE(platform::replaceRecord(path, "short"));
    EXPECT_EQ(TempHome::readFile(path), "short");
    EXPECT_NE(::access(spareOf(path).c_str(), F_OK), 0);
}

TEST_F(RecordsTest, ARecordThatCannotBeWrittenSaysSoAndLeavesNothing) {
    const std::string missing = home.path() + "/no-such-folder/status.json";
    EXPECT_FALSE(platform::rewriteRecord(missing, "{}\n"));
    EXPECT_FALSE(platform::replaceRecord(missing, "{}\n"));
    // A folder where the record would be stays there, untouched.
    const std::string folder = TempHome::makeFolder(home.path() + "/taken");
    TempHome::writeFile(folder + "/inside", "kept");
    EXPECT_FALSE(platform::rewriteRecord(folder, "{}\n"));
    EXPECT_EQ(TempHome::readFile(folder + "/inside"), "kept");
    // A temporary written before the folder stood in the way must not stay behind.
    EXPECT_NE(::access(spareOf(folder).c_str(), F_OK), 0);
}

TEST_F(RecordsTest, ALinkInTheTemporarysPlaceIsNotWrittenThrough) {
    const std::string victim = home.path() + "/victim";
    TempHome::writeFile(victim, "not a record");
    // The link stands at the very name the rewrite uses for its temporary; opened and followed, it
    // would put the record's text into victim.
    ASSERT_EQ(::symlink(victim.c_str(), spareOf(path).c_str()), 0);
    ASSERT_TRUE(platform::rewriteRecord(path, "{\"one\": 1}\n"));
    EXPECT_EQ(TempHome::readFile(victim), "not a record");
    EXPECT_EQ(TempHome::readFile(path), "{\"one\": 1}\n");
}

TEST_F(RecordsTest, WhatAProcessThatNoLongerRunsLeftBesideARecordGoes) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // Once waited for, the child is gone; until then it stays a zombie whose id still counts as in
    // use.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string gone = path + "." + std::to_string(child) + ".tmp";
    // The parent of this test process is alive while the test runs, so a file with its id belongs
    // to a running process and must stay.
    const std::string running = path + "." + std::to_string(::getppid()) + ".tmp";
    // Names like it that no process of this program would write.
    const std::string others[] = {path + ".12x.tmp", path + "..tmp", path + ".tmp",
                                  path + ".12.tmpx",
                                  home.path() + "/other.json." + std::to_string(child) + ".tmp"};
    for (const std::string& name : {gone, running, spareOf(path)}) {
        TempHome::writeFile(name, "{}\n");
    }
    // 12x is no plain number, two dots have no id between them, and tmpx is another ending. The
    // last name carries the dead child's id but belongs to another record.
    for (const std::string& name : others) {
        TempHome::writeFile(name, "{}\n");
    }
    platform::clearLeftovers(path);
    EXPECT_NE(::access(gone.c_str(), F_OK), 0);
    EXPECT_EQ(::access(running.c_str(), F_OK), 0);
    EXPECT_EQ(::access(spareOf(path).c_str(), F_OK), 0);
    for (const std::string& name : others) {
        EXPECT_EQ(::access(name.c_str(), F_OK), 0) << name;
    }
}

} // namespace
