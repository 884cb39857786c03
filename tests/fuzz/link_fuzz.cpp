// The link and the protocol together, fed a byte stream from the plotter over
// the in-memory serial device, with CTS and DSR changes, list rebuilds, job
// files appearing, a failing device and re-openings at the fuzzer's choice.
// After every step: the state is 0 to 14, a save never waits for more than
// the job buffer holds, everything the PC wrote is a well-formed packet or the
// data it announced, no temporary file stays behind, and a job file changes
// only by a save whose data added up to its checksum, holding that data.
// At the end of every input nothing outside the job folder has changed.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "link/protocol.h"
#include "testing/testing.h"
#include "win/comm.h"
#include "win/windows.h"

namespace fs = std::filesystem;
using namespace vxfuzz;
namespace vl = vx::link;

namespace {

constexpr const char* PORT = "COM7:";
constexpr std::size_t PACKET_SIZE = 5;
char title[] = "Vessaro";
char label[] = "Directory";

std::shared_ptr<platform::test::MemoryComm> comm;
HWND window = 0;

LRESULT windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        if (std::getenv("VX_FUZZ_TRACE")) {
            std::fprintf(stderr, "WM_TIMER in LinkState %d\n", vl::number(vl::theLink.state));
        }
        vl::tick();
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void setUp() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    startOnce();
    WNDCLASS wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = 1;
    wc.lpszClassName = "LinkFuzz";
    RegisterClass(&wc);
    window =
        CreateWindow("LinkFuzz", "Vessaro", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, 0, 0, 1, nullptr);
    vl::reset();
    vl::attach({.instance = 1, .window = window, .title = title, .jobStored = nullptr});
    vx::jobstore::JobList.folderLabel = label;
    vl::selectBlockClock = [] { return std::time_t{1'700'000'000}; };
    // A port that will not open is given up, as the user answering No would.
    platform::test::setModalHook([](HWND box) { platform::test::clickButton(box, IDNO); });
}

// What the PC has written, read as the plotter reads it.
class OutputCheck {
  public:
    void restart(int selectBytes) {
        selectLeft_ = selectBytes;
        packet_.clear();
        dataLeft_ = 0;
        known_ = true;
    }
    // Output was lost on the way (a failed device, a port closed with bytes
    // still queued): nothing more can be said until the next opening.
    void lose() { known_ = false; }

    void take(const Bytes& bytes) {
        for (const BYTE b : bytes) {
            if (known_) {
                takeByte(b);
            }
        }
    }

    // Between exchanges everything announced has arrived whole.
    void checkComplete() const {
        if (known_) {
            VX_CHECK(selectLeft_ == 0 && packet_.empty() && dataLeft_ == 0);
        }
    }

  private:
    void takeByte(BYTE b) {
        if (selectLeft_ > 0) {
            --selectLeft_;
            return;
        }
        if (dataLeft_ > 0) {
            if (dataFirst_ >= 0) {
                VX_CHECK(b == dataFirst_); // the search sends the length byte first
                dataFirst_ = -1;
            }
            dataSum_ = static_cast<BYTE>(dataSum_ + b);
            if (--dataLeft_ == 0) {
                VX_CHECK(dataSum_ == dataChecksum_);
            }
            return;
        }
        packet_.push_back(b);
        if (packet_.size() < PACKET_SIZE) {
            return;
        }
        const Bytes p = packet_;
        packet_.clear();
        const unsigned length = static_cast<unsigned>(p[2] << 8 | p[3]);
        switch (p[0]) {
        case vl::REPLY_STATUS: {
            const BYTE s = p[1];
            VX_CHECK(s == vl::STATUS_OK || s == vl::STATUS_CREATE_FAILED ||
                     s == vl::STATUS_NO_JOB || s == vl::STATUS_BAD_CHECKSUM ||
                     s == vl::STATUS_BAD_COMMAND);
            VX_CHECK(p[2] == 0 && p[3] == 0 && p[4] == 0);
            break;
        }
        case vl::CMD_SAVE:
            VX_CHECK(p[1] >= 1 && p[1] <= vl::MAX_JOB_NUMBER);
            VX_CHECK(p[2] == 0 && p[3] == 0 && p[4] == 0);
            break;
        case vl::CMD_SEARCH:
            VX_CHECK(p[1] <= vl::MAX_JOB_NUMBER);
            VX_CHECK(length >= 1 && length <= 256);
            expectData(length, p[4], static_cast<int>(length - 1));
            break;
        case vl::CMD_RECALL:
            VX_CHECK(length <= static_cast<unsigned>(vl::JOB_BUFFER_SIZE));
            expectData(length, p[4], -1);
            break;
        default:
            VX_CHECK(!"a packet of no kind the PC sends");
        }
    }

    void expectData(unsigned length, BYTE checksum, int first) {
        dataLeft_ = length;
        dataSum_ = 0;
        dataChecksum_ = checksum;
        dataFirst_ = first;
    }

    bool known_ = true;
    int selectLeft_ = 0;
    Bytes packet_;
    unsigned dataLeft_ = 0;
    BYTE dataSum_ = 0;
    BYTE dataChecksum_ = 0;
    int dataFirst_ = -1;
};

using Snapshot = std::map<std::string, Bytes>;

// The job folder's visible files; a temporary file must never outlive a step.
Snapshot snapshot() {
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(jobFolder())) {
        const std::string name = entry.path().filename().string();
        VX_CHECK(name.find(vx::jobstore::JOB_TEMP_SUFFIX) == std::string::npos);
        if (name[0] == '.' || !entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files[name] = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

struct Session {
    OutputCheck output;
    // Every byte fed since the port opened, while none was dropped.
    Bytes stream;
    bool streamKnown = true;
    Snapshot files;
    bool cts = true;
    bool dsr = true;
    bool failed = false;

    COMSTAT portStatus(UINT* errors = nullptr) {
        COMSTAT stat{};
        const int e = vl::theLink.portId >= 0 ? GetCommError(vl::theLink.portId, &stat) : 0;
        if (errors) {
            *errors = static_cast<UINT>(e);
        }
        return stat;
    }

    void takeOutput() {
        const Bytes out = comm->takeWritten();
        trace("PC wrote", out);
        output.take(out);
    }

    // VX_FUZZ_TRACE=1 shows what crosses the line, to read a finding.
    static void trace(const char* what, const Bytes& bytes) {
        static const bool on = std::getenv("VX_FUZZ_TRACE") != nullptr;
        if (!on || bytes.empty()) {
            return;
        }
        std::fprintf(stderr, "%s (LinkState %d) %zu:", what, vl::number(vl::theLink.state),
                     bytes.size());
        for (std::size_t i = 0; i < bytes.size() && i < 40; ++i) {
            std::fprintf(stderr, " %02x", bytes[i]);
        }
        std::fprintf(stderr, "%s\n", bytes.size() > 40 ? " ..." : "");
    }

    void open(std::int16_t deviceNumber) {
        comm->restore();
        failed = false;
        vl::PortSelection selection;
        selection.deviceNumber = deviceNumber;
        std::snprintf(selection.portName.data(), selection.portName.size(), "%s", PORT);
        std::snprintf(selection.portSettings.data(), selection.portSettings.size(), "%s%s", PORT,
                      deviceNumber == -1 ? "9600,e,8,1" : "9600,n,8,1");
        vl::requestOpen(selection);
        vl::tick();
        if (std::getenv("VX_FUZZ_TRACE") && vl::theLink.portId >= 0) {
            DCB dcb;
            GetCommState(vl::theLink.portId, &dcb);
            std::fprintf(stderr, "opened: cts flow %d dsr flow %d, device %d\n",
                         int(dcb.fOutxCtsFlow), int(dcb.fOutxDsrFlow), int(deviceNumber));
        }
        output.restart(deviceNumber >= 0 ? vl::SELECT_BLOCK_SIZE : 0);
        takeOutput();
        stream.clear();
        // Bytes fed while no port took them arrive now, unknown to the model.
        streamKnown = vl::theLink.portId >= 0 && portStatus().cbInQue == 0;
    }

    void close() {
        vl::requestClose();
        takeOutput();
        output.lose();
        streamKnown = false;
    }

    void feed(const Bytes& bytes) {
        trace("plotter sent", bytes);
        comm->feed(bytes);
        if (vl::theLink.portId < 0 || failed) {
            streamKnown = false;
            return;
        }
        UINT errors = 0;
        portStatus(&errors);
        if ((errors & CE_RXOVER) != 0) {
            streamKnown = false; // the input queue was full: bytes were dropped
        }
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }

    void step() {
        const vl::LinkState before = vl::theLink.state;
        vl::tick();
        const vl::LinkState after = vl::theLink.state;
        if (std::getenv("VX_FUZZ_TRACE")) {
            const COMSTAT st = portStatus();
            std::fprintf(stderr, "step %s -> %s (status %d, in %u, out %u)\n", vl::name(before),
                         vl::name(after), st.status, st.cbInQue, st.cbOutQue);
        }
        VX_CHECK(vl::number(after) >= 0 && vl::number(after) < vl::LINK_STATE_COUNT);
        if (after == vl::LinkState::SaveData) {
            VX_CHECK(vl::theLink.saveLength <= vl::JOB_BUFFER_SIZE);
        }
        if (failed) {
            comm->takeWritten();
        } else {
            takeOutput();
        }
        checkFiles(before, after);
    }

    void checkFiles(vl::LinkState before, vl::LinkState after) {
        Snapshot now = snapshot();
        std::string changed;
        int changes = 0;
        for (const auto& [name, content] : files) {
            VX_CHECK(now.count(name) == 1); // a save never removes a job file
        }
        for (const auto& [name, content] : now) {
            const auto old = files.find(name);
            if (old == files.end() || old->second != content) {
                changed = name;
                ++changes;
            }
        }
        if (changes > 0) {
            VX_CHECK(changes == 1);
            if (std::getenv("VX_FUZZ_TRACE")) {
                std::fprintf(stderr, "changed %s (%zu bytes)\n", changed.c_str(),
                             now[changed].size());
            }
            // A save ends in the step that finds its data; on a failed device an
            // exchange is first given up, and a save still waiting in the queue
            // may follow at once.
            VX_CHECK(before == vl::LinkState::Waiting || before == vl::LinkState::SaveData ||
                     before == vl::LinkState::SaveReply || (failed && vl::inExchange(before)));
            VX_CHECK(after == vl::LinkState::StatusReply);
            VX_CHECK(vl::theLink.replyPacket.kind == vl::REPLY_STATUS &&
                     vl::theLink.replyPacket.jobOrStatus == vl::STATUS_OK);
            VX_CHECK(changed == vx::jobstore::jobFileName(vl::theLink.saveNumber).data());
            const Bytes& content = now[changed];
            VX_CHECK(content.size() == vl::theLink.saveLength);
            if (streamKnown) {
                checkSavedFromStream(content);
            }
            checkListed(content);
        }
        files = std::move(now);
    }

    // The saved bytes are the last saveLength bytes taken from the line, their
    // sum is the announced checksum, and only the title fix-up changed them.
    void checkSavedFromStream(const Bytes& content) {
        const std::size_t waiting = portStatus().cbInQue;
        VX_CHECK(waiting <= stream.size());
        const std::size_t consumed = stream.size() - waiting;
        VX_CHECK(consumed >= vl::theLink.saveLength);
        Bytes data(stream.begin() + static_cast<long>(consumed - vl::theLink.saveLength),
                   stream.begin() + static_cast<long>(consumed));
        BYTE sum = 0;
        for (const BYTE b : data) {
            sum = static_cast<BYTE>(sum + b);
        }
        VX_CHECK(sum == vl::theLink.saveChecksum);
        if (data.empty()) {
            return;
        }
        Bytes fixed(std::max<std::size_t>(data.size(), 260), 0);
        std::copy(data.begin(), data.end(), fixed.begin());
        fixed[1 + data[0]] = 0;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", vl::theLink.saveNumber);
        std::memcpy(fixed.data() + 1, digits, 3);
        fixed.resize(data.size());
        VX_CHECK(fixed == content);
    }

    // A stored job is in the list at once, with its title.
    void checkListed(const Bytes& content) {
        const HGLOBAL h = vx::jobstore::findByNumber(vl::theLink.saveNumber);
        const bool whole = !content.empty() && content.size() >= 1u + content[0];
        VX_CHECK((h != 0) == whole);
        if (h == 0) {
            return;
        }
        const auto* e = static_cast<const vx::jobstore::JobEntry*>(GlobalLock(h));
        VX_CHECK(e != nullptr);
        VX_CHECK(e->length == content[0]);
        VX_CHECK(std::memcmp(e->text, content.data() + 1, e->length) == 0);
        GlobalUnlock(h);
    }
};

// A deterministic filler, so that long jobs cost the fuzzer few bytes.
Bytes filler(std::size_t count, BYTE seed) {
    Bytes out(count);
    unsigned x = seed * 2654435761u + 1;
    for (BYTE& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 16);
    }
    return out;
}

BYTE sumOf(const Bytes& bytes) {
    BYTE sum = 0;
    for (const BYTE b : bytes) {
        sum = static_cast<BYTE>(sum + b);
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setUp();
    Reader in(data, size);

    if (vl::theLink.state != vl::LinkState::Closed) {
        vl::requestClose();
    }
    platform::test::removeMemoryComm(PORT);
    comm = platform::test::installMemoryComm(PORT);
    comm->setCts(true);
    comm->setDsr(true);
    vx::jobstore::clear();
    clearJobFolder();
    const auto outside = filesOutsideJobFolder();

    Session s;
    const BYTE first = in.byte();
    s.open((first & 1) != 0 ? std::int16_t{-1} : static_cast<std::int16_t>(first >> 1));
    vx::jobstore::rebuild();
    s.files = snapshot();

    int ops = 0;
    while (!in.empty() && ++ops < 400) {
        switch (in.byte() % 10) {
        case 0:
        case 1:
            s.feed(in.bytes(in.byte() + 1u));
            break;
        case 2: {
            // A command packet; a save may come with its data, right or wrong.
            const BYTE kind = in.byte() % 6;
            const BYTE number = in.byte();
            const WORD length = in.word() % 5300;
            const BYTE how = in.byte();
            Bytes job = filler(length, how);
            if (!job.empty()) {
                job[0] = static_cast<BYTE>(in.byte() % 8);
            }
            BYTE checksum = sumOf(job);
            if ((how & 2) != 0) {
                checksum = static_cast<BYTE>(checksum + 1 + in.byte() % 255);
            }
            s.feed({kind, number, static_cast<BYTE>(length >> 8), static_cast<BYTE>(length),
                    checksum});
            if (kind == vl::CMD_SAVE && (how & 1) != 0) {
                s.feed(job);
            }
            break;
        }
        case 3:
            for (int k = in.byte() % 8; k >= 0; --k) {
                s.step();
            }
            break;
        case 4:
            s.cts = !s.cts;
            comm->setCts(s.cts);
            Session::trace(s.cts ? "CTS up" : "CTS down", {0});
            break;
        case 5:
            s.dsr = !s.dsr;
            comm->setDsr(s.dsr);
            Session::trace(s.dsr ? "DSR up" : "DSR down", {0});
            break;
        case 6:
            vx::jobstore::rebuild();
            Session::trace("rebuild", {0});
            break;
        case 7: {
            // A job file put into the folder from outside.
            const int number = in.byte() % 130;
            const std::size_t length = in.word() % 6000;
            Bytes job = filler(length, in.byte());
            if (!job.empty()) {
                job[0] = static_cast<BYTE>(in.byte() % 12);
            }
            writeHostFile(jobFolder() + "/" + vx::jobstore::jobFileName(number).data(), job);
            s.files = snapshot();
            break;
        }
        case 8:
            Session::trace("device fails", {0});
            comm->fail();
            s.failed = true;
            s.output.lose();
            s.streamKnown = false;
            break;
        case 9: {
            Session::trace("reopen", {0});
            // Another choice in the Devices menu (only between exchanges), or
            // a shutdown and a new start (in any state).
            const BYTE how = in.byte();
            if ((how & 1) != 0 && vl::deviceChoice(vl::theLink.state) == vl::DeviceChoice::Ignore) {
                break;
            }
            s.close();
            s.open((how & 2) != 0 ? std::int16_t{-1} : static_cast<std::int16_t>(how >> 2));
            break;
        }
        }
    }
    comm->setCts(true);
    comm->setDsr(true);
    for (int k = 0; k < 4; ++k) {
        s.step();
    }
    if (vl::awaitsCommand(vl::theLink.state)) {
        s.output.checkComplete();
    }
    s.close();
    VX_CHECK(outside == filesOutsideJobFolder());
    // Every block of the list is reachable from it: clearing frees them all.
    vx::jobstore::clear();
    VX_CHECK(platform::test::liveGlobalBlocks() == 0);
    return 0;
}
