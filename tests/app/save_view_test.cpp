// A save from the plotter while the program runs: the main window's list
// shows the job as soon as it is stored, without a rebuild of the list (no
// activation), in number order and in the rows the list view draws.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwnd.h"
#include "app/state.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "support/app_fixture.h"
#include "support/link_fixture.h"
#include "win/windows.h"

namespace {

using namespace vx::app;
using platform::test::TextOutRecord;
using vxtest::Bytes;
using vxtest::hex;
using vxtest::jobContent;
using vxtest::packet;
using vxtest::sum8;
using vxtest::TempHome;

constexpr const char* PORT = "COM5:";
const std::string ARCHIVE = "ARCHIVE   - Directory -";

class SaveView : public vxtest::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        comm = platform::test::installMemoryComm(PORT);
        comm->setCts(true);
        comm->setDsr(true);
    }

    // Jobs 1, 2 and 4 and one folder; the one offered plotter (no device
    // number) on PORT starts the link by itself.
    void startServing() {
        TempHome::writeJob(jobFolder() + "/001.vxo", "001 BANNER");
        TempHome::writeJob(jobFolder() + "/002.vxo", "002 SIGN");
        TempHome::writeJob(jobFolder() + "/004.vxo", "004 POSTER");
        TempHome::makeFolder(jobFolder() + "/ARCHIVE");
        home.writeProfile("tov.ini", vxtest::tovIni({"Cutter=9999,0,0,0,0,0,COM5:"}));
        ASSERT_TRUE(start());
        resizeRows(20, 60);
        ASSERT_TRUE(platform::test::pumpUntil(
            [&] {
                return comm->isOpen() &&
                       vx::link::theLink.state == vx::link::LinkState::Resynchronising;
            },
            5000));
        ASSERT_EQ(vx::jobstore::JobList.lineCount, 4);
        ASSERT_EQ(vx::jobstore::JobList.nextFree, 3);
    }

    // Runs the program's queue until the bytes written to the plotter since
    // the last call end with `tail`; gives all of them.
    Bytes pumpUntilWritten(const Bytes& tail) {
        Bytes all;
        platform::test::pumpUntil(
            [&] {
                const Bytes more = comm->takeWritten();
                all.insert(all.end(), more.begin(), more.end());
                return all.size() >= tail.size() &&
                       std::equal(tail.begin(), tail.end(), all.end() - tail.size());
            },
            3000);
        return all;
    }

    std::shared_ptr<platform::test::MemoryComm> comm;
};

// TextOut records split into paints: each paint walks the rows downwards, so
// a row that is not below the one before begins the next paint.
std::vector<std::vector<TextOutRecord>> paintsOf(const std::vector<TextOutRecord>& records) {
    std::vector<std::vector<TextOutRecord>> paints;
    for (const auto& r : records) {
        if (paints.empty() || r.y <= paints.back().back().y) {
            paints.emplace_back();
        }
        paints.back().push_back(r);
    }
    return paints;
}

struct SaveCase {
    const char* what;
    int sentNumber;
    std::string sentTitle;
    bool goodChecksum;
    int storedNumber;
    BYTE status;
    std::string storedTitle;       // in the job file; empty: no file is written
    std::vector<std::string> rows; // the next paint; empty: no paint at all
    int lineCount;
};

TEST_F(SaveView, EachStoredSaveIsDrawnAtOnceInNumberOrderAndAFailedOneIsNot) {
    startServing();
    // On the disk but not in the list: only a rebuild could show it.
    TempHome::writeJob(jobFolder() + "/007.vxo", "007 UNLISTED");
    const SaveCase cases[] = {
        {"a new job between stored ones",
         3,
         "XYZ NEW",
         true,
         3,
         0,
         "003 NEW",
         {"001 BANNER", "002 SIGN", "003 NEW", "004 POSTER", " ", ARCHIVE},
         5},
        {"a stored job replaced under a new title",
         2,
         "ABC PENNANT",
         true,
         2,
         0,
         "002 PENNANT",
         {"001 BANNER", "002 PENNANT", "003 NEW", "004 POSTER", " ", ARCHIVE},
         5},
        // The next free number counts the job saved before: 5, not 3.
        {"number 0 takes the next free number",
         0,
         "XXX FLAG",
         true,
         5,
         0,
         "005 FLAG",
         {"001 BANNER", "002 PENNANT", "003 NEW", "004 POSTER", "005 FLAG", " ", ARCHIVE},
         6},
        {"a bad checksum stores and draws nothing", 6, "XYZ LOST", false, 6, 5, "", {}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::test::pumpUntil(
            [] { return platform::test::invalidBounds(App.mainWindow).bottom == 0; }, 1000));
        const Bytes data = jobContent(c.sentTitle, {'P', 'D', ';', 0x00, 0xFF, 'P', 'U', ';'});
        const BYTE checksum = static_cast<BYTE>(sum8(data) + (c.goodChecksum ? 0 : 1));

        platform::test::startTextOutRecording();
        comm->feed(packet(1, c.sentNumber, static_cast<int>(data.size()), checksum));
        const Bytes saveReply = packet(1, c.storedNumber, 0, 0);
        EXPECT_EQ(hex(pumpUntilWritten(saveReply)), hex(saveReply));
        comm->feed(data);
        const Bytes statusReply = packet(9, c.status, 0, 0);
        EXPECT_EQ(hex(pumpUntilWritten(statusReply)), hex(statusReply));
        const auto paints = paintsOf(platform::test::takeTextOutRecords());

        char name[16];
        std::snprintf(name, sizeof name, "/%03d.vxo", c.storedNumber);
        if (c.storedTitle.empty()) {
            EXPECT_FALSE(std::filesystem::exists(jobFolder() + name));
        } else {
            Bytes stored = data;
            std::copy(c.storedTitle.begin(), c.storedTitle.end(), stored.begin() + 1);
            const std::string onDisk = TempHome::readFile(jobFolder() + name);
            EXPECT_EQ(hex(Bytes(onDisk.begin(), onDisk.end())), hex(stored));
        }
        EXPECT_EQ(vx::jobstore::JobList.lineCount, c.lineCount);

        if (c.rows.empty()) {
            EXPECT_TRUE(paints.empty()) << paints.size() << " paints";
            continue;
        }
        // The whole list is drawn, from the top row on: the whole window was
        // invalidated, not just the new row.
        ASSERT_FALSE(paints.empty()) << "the save was not drawn";
        const auto& drawn = paints.front();
        std::vector<std::string> texts;
        for (const auto& r : drawn) {
            texts.push_back(r.text);
        }
        EXPECT_EQ(texts, c.rows);
        for (std::size_t k = 0; k < drawn.size(); ++k) {
            EXPECT_EQ(drawn[k].x, App.view.charWidth) << drawn[k].text;
            EXPECT_EQ(drawn[k].y, static_cast<int>(k + 1) * App.view.lineHeight) << drawn[k].text;
        }
    }
    // What a plain repaint shows now is what the saves drew.
    const std::vector<std::string> last = {"001 BANNER", "002 PENNANT", "003 NEW", "004 POSTER",
                                           "005 FLAG",   " ",           ARCHIVE};
    EXPECT_EQ(shownRows(), last);
}

} // namespace
