/*
 * Sets up a link on an in-memory serial port, with a window and a job folder of its own, and gives
 * tests the means to drive and inspect it. A test opens the link, feeds bytes as the plotter,
 * advances the link with step() and reads the answers with written(). The job folder is reached
 * both as host files and as the current folder J:\, so either side sees what the other stores. The
 * link and the job list are global state, so SetUp and TearDown both reset them.
 */
#include "support/link_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "res/ids.h"
#include "res/resources.h"
#include "win/dos.h"
#include "win/kernel.h"
#include "win/user.h"

namespace fs = std::filesystem;

namespace vxtest {

namespace {

constexpr HINSTANCE TEST_INSTANCE = 1;
char testTitle[] = "Vessaro";
char testLabel[] = "Directory";

// The link's ticks reach the link as in the main window.
LRESULT testWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Timer messages tick the link only when a test pumps the message queue; step() calls the tick
    // directly.
    if (message == WM_TIMER) {
        vx::link::tick();
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// As the main window does, so that a test sees the list shown again.
void repaintList() {
    InvalidateRect(vx::link::theLink.host.window, nullptr, TRUE);
}

} // namespace

void LinkFixture::SetUp() {
    platform::test::reset();
    platform::test::takeMessageBoxes();
    platform::test::setModalHook({});

    tempHome = std::make_unique<TempHome>();
    home = tempHome->path();
    jobFolder = TempHome::makeFolder(tempHome->path() + "/jobs");
    tempHome->linkDrive('j', jobFolder.string());
    // _chdrive counts drives from 1 for A:, so J: is 10. The drive link has to exist before this
    // and the _chdir that follows.
    ASSERT_EQ(_chdrive('J' - 'A' + 1), 0);
    ASSERT_EQ(_chdir("J:\\"), 0);

    RegisterResources(TEST_INSTANCE, vx::res::programResources());
    WNDCLASS wc;
    wc.lpfnWndProc = testWindowProc;
    wc.hInstance = TEST_INSTANCE;
    wc.lpszClassName = "LinkTest";
    RegisterClass(&wc);
    window = CreateWindow("LinkTest", "Vessaro", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, 0, 0,
                          TEST_INSTANCE, nullptr);
    ASSERT_NE(window, 0);

    vx::link::reset();
    // The window must exist by now, since its handle is handed to the link and repaintList later
    // invalidates it.
    vx::link::attach({.instance = TEST_INSTANCE,
                      .window = window,
                      .title = testTitle,
                      .jobStored = repaintList});
    // A fixed time makes whatever the link derives from this clock the same on every run; TearDown
    // puts the real clock back.
    vx::link::selectBlockClock = [] { return std::time_t{1'700'000'000}; };
    vx::jobstore::reset();
    vx::jobstore::JobList.folderLabel = testLabel;

    comm = platform::test::installMemoryComm(PORT);
    comm->setCts(true);
    comm->setDsr(true);
}

// The link is closed first, while its port, window and folder still exist. The temporary home goes
// last, after everything that could use its files. GoogleTest runs this even when an assertion in
// SetUp failed.
void LinkFixture::TearDown() {
    if (vx::link::theLink.state != vx::link::LinkState::Closed) {
        closeLink();
    }
    vx::jobstore::reset();
    platform::test::setModalHook({});
    platform::test::removeMemoryComm(PORT);
    comm.reset();
    vx::link::detach();
    vx::link::reset();
    vx::link::selectBlockClock = [] { return std::time(nullptr); };
    platform::test::reset();
    tempHome.reset();
}

// Device number -1 selects even parity, giving "COM7:9600,e,8,1"; any other number selects none,
// giving "COM7:9600,n,8,1". requestOpen is followed by one tick, which carries out the opening
// step.
void LinkFixture::openLink(std::int16_t deviceNumber) {
    vx::link::PortSelection selection;
    selection.deviceNumber = deviceNumber;
    std::snprintf(selection.portName.data(), selection.portName.size(), "%s", PORT);
    std::snprintf(selection.portSettings.data(), selection.portSettings.size(), "%s%s", PORT,
                  deviceNumber == -1 ? "9600,e,8,1" : "9600,n,8,1");
    vx::link::requestOpen(selection);
    step();
}

// Sets the state by hand instead of playing through the resynchronisation. Taking the written
// bytes drops what opening sent, so the test's next written() holds only later output.
void LinkFixture::openWaiting() {
    openLink(-1);
    ASSERT_EQ(vx::link::theLink.state, vx::link::LinkState::Resynchronising);
    vx::link::theLink.state = vx::link::LinkState::Waiting;
    written();
}

void LinkFixture::closeLink() {
    vx::link::requestClose();
}

void LinkFixture::step(int count) {
    for (int i = 0; i < count; ++i) {
        vx::link::tick();
    }
}

void LinkFixture::feed(const Bytes& bytes) {
    comm->feed(bytes);
}

Bytes LinkFixture::written() {
    return comm->takeWritten();
}

std::string LinkFixture::statusText() const {
    char text[128] = {};
    GetDlgItemText(vx::link::theLink.statusDialog, vx::res::IDC_STATUS_TEXT, text, sizeof text);
    return text;
}

// Replaces a file of the same name. The stream closes on return, so the link can read the whole
// file at the next step.
void LinkFixture::putFile(const std::string& name, const Bytes& content) {
    std::ofstream out(jobFolder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
}

bool LinkFixture::hasFile(const std::string& name) const {
    return fs::exists(jobFolder / name);
}

// A file that cannot be opened gives the same empty result as an empty file; hasFile tells the two
// apart.
Bytes LinkFixture::fileBytes(const std::string& name) const {
    std::ifstream in(jobFolder / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> LinkFixture::folderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(jobFolder)) {
        // The folder's lock file, made by the first save, holds no job.
        if (entry.is_directory() || entry.path().filename() == vx::jobstore::JOB_LOCK_FILE) {
            continue;
        }
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so sorting makes the result comparable with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// Number 7 becomes 007.vxo with the title "007-JOB" and the data 07 55. The size check expects a
// folder without other jobs and numbers without duplicates, since a repeated number overwrites its
// own file.
void LinkFixture::storeJobs(std::initializer_list<int> numbers) {
    for (int n : numbers) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.vxo", n);
        char title[16];
        std::snprintf(title, sizeof title, "%03d-JOB", n);
        putFile(name, jobContent(title, {BYTE(n), 0x55}));
    }
    vx::jobstore::rebuild();
    EXPECT_EQ(listed().size(), numbers.size());
}

std::vector<std::pair<int, std::string>> LinkFixture::listed() const {
    std::vector<std::pair<int, std::string>> lines;
    for (HGLOBAL h = vx::jobstore::JobList.head; h != 0;) {
        const auto* entry = static_cast<const vx::jobstore::JobEntry*>(GlobalLock(h));
        if (!entry) {
            break;
        }
        lines.emplace_back(entry->number, std::string(entry->text, entry->length));
        // The next handle is copied while the entry is still locked, because the pointer may not
        // be used after GlobalUnlock.
        const HGLOBAL next = entry->next;
        GlobalUnlock(h);
        h = next;
    }
    return lines;
}

// The length takes one byte, so a title can have at most 255 characters. The two extra bytes
// reserved are that length and the zero.
Bytes jobContent(const std::string& title, const Bytes& data) {
    Bytes content;
    content.reserve(title.size() + data.size() + 2);
    content.push_back(static_cast<BYTE>(title.size()));
    content.insert(content.end(), title.begin(), title.end());
    content.push_back(0);
    content.insert(content.end(), data.begin(), data.end());
    return content;
}

// The length goes high byte first: 300 is sent as 01 2c. The checksum is taken as given, so a test
// can also send a wrong one.
Bytes packet(int kind, int number, int length, int checksum) {
    return {BYTE(kind), BYTE(number), BYTE(length >> 8), BYTE(length & 0xFF), BYTE(checksum)};
}

// The sum is kept modulo 256: f0 and 20 add up to 110 hex and give 10.
BYTE sum8(const Bytes& bytes) {
    unsigned sum = 0;
    for (BYTE b : bytes) {
        sum += b;
    }
    return static_cast<BYTE>(sum);
}

std::string hex(const Bytes& bytes) {
    std::string text;
    // Room for two digits, the space and the terminator. The space after the last byte is removed
    // below, and empty input stays empty.
    char part[4];
    for (BYTE b : bytes) {
        std::snprintf(part, sizeof part, "%02x ", b);
        text += part;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

} // namespace vxtest
