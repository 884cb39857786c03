// The link state machine: opening and closing the port, the device-select
// block, resynchronising on a command code, waiting for packets, the status
// reply, the status dialog and the pacing by LINK_TIMER.
#include "link/link.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "host/host.h"
#include "host/log.h"
#include "host/timer.h"
#include "link/protocol.h"
#include "link/trace.h"
#include "res/ids.h"
#include "win/comm.h"
#include "win/user.h"

namespace vx::link {

LinkVariables Link;

namespace {

std::time_t timeNow() {
    return std::time(nullptr);
}

constexpr int PACKET_SIZE = sizeof(Packet);
constexpr int TEXT_SIZE = 80;
constexpr int SELECT_SUM_FIRST = 5; // the offsets whose sum names the device
constexpr int SELECT_SUM_LAST = 27;

const char* title() {
    return Link.host.title ? Link.host.title : "";
}

void loadText(UINT id, char (&buffer)[TEXT_SIZE]) {
    buffer[0] = '\0';
    LoadString(Link.host.instance, id, buffer, TEXT_SIZE);
}

namespace lg = platform::log;

// "COM1" of "COM1:", for the log lines that put a colon after it.
std::string portName() {
    std::string name = Link.port.portName.data();
    if (!name.empty() && name.back() == ':') {
        name.pop_back();
    }
    return name;
}

// Drops the lines and closes the port if one is open.
void closePort() {
    if (Link.portId >= 0) {
        EscapeCommFunction(Link.portId, CLRRTS);
        EscapeCommFunction(Link.portId, CLRDTR);
        CloseComm(Link.portId);
        Link.portId = -1;
    }
}

void destroyStatusDialog() {
    if (Link.statusDialog != -1) {
        DestroyWindow(Link.statusDialog);
        Link.statusDialog = -1;
    }
}

void createStatusDialog() {
    if (Link.statusDialog != -1) {
        return; // kept while the device was awaited
    }
    Link.statusDialog =
        CreateDialog(Link.host.instance, res::R_HAPPEN, Link.host.window, Link.happenProc);
    if (Link.statusDialog == 0) {
        Link.statusDialog = -1; // the link runs on without its dialog
    }
}

// The port stays closed and is tried again from time to time; the status
// dialog says so.
void awaitDevice() {
    Link.state = LinkState::AwaitingDevice;
    Link.retryDelayMs = RETRY_FIRST_MS;
    Link.restoreStatusText = false;
    createStatusDialog();
    showStatus(res::IDS_AWAITING_DEVICE);
}

// Opens the port, asking the user while it fails; in service mode the
// device is awaited instead, as if every answer had been Yes. False when the
// port is not open: the user gave up (the application ends), the link was
// closed while the box was shown, or the device is awaited.
bool openPort() {
    for (;;) {
        Link.portId = OpenComm(Link.port.portName.data(), JOB_BUFFER_SIZE, JOB_BUFFER_SIZE);
        if (Link.portId >= 0) {
            return true;
        }
        Link.portId = -1;
        if (platform::serviceMode()) {
            lg::write(lg::Level::Info, "%s: waiting for the device, trying every %u to %u s",
                      portName().c_str(), RETRY_FIRST_MS / 1000, RETRY_LAST_MS / 1000);
            awaitDevice();
            return false;
        }
        char format[TEXT_SIZE];
        loadText(res::IDS_OPEN_ERROR, format);
        char text[TEXT_SIZE + sizeof Link.port.portName];
        wsprintf(text, format, Link.port.portName.data());
        char suffix[TEXT_SIZE];
        loadText(res::IDS_COMM_ERROR, suffix);
        char caption[2 * TEXT_SIZE];
        wsprintf(caption, "%.79s%s", title(), suffix);
        const int answer = MessageBox(Link.host.window, text, caption, MB_YESNO | MB_ICONSTOP);
        // The box runs its own message loop: a shutdown may have closed the
        // link meanwhile, and then nothing more is opened.
        if (Link.state != LinkState::Opening) {
            return false;
        }
        if (answer != IDYES) {
            lg::write(lg::Level::Info, "%s: not opened, no retry wanted: ending",
                      portName().c_str());
            Link.state = LinkState::Closed;
            PostQuitMessage(0);
            return false;
        }
    }
}

// The block's time on the wire at the port's settings, and a margin for the
// device and the driver to start it: a queue that has not emptied by then
// never will, and the window must not freeze waiting for it.
DWORD selectDrainLimit_ms(const DCB& dcb) {
    const auto wire =
        std::chrono::ceil<std::chrono::milliseconds>(platform::frameTime(dcb) * SELECT_BLOCK_SIZE);
    return static_cast<DWORD>(wire.count()) + SELECT_DRAIN_MARGIN_MS;
}

// False when the block did not leave in time.
bool sendSelectBlock(const DCB& dcb) {
    EscapeCommFunction(Link.portId, SETRTS);
    EscapeCommFunction(Link.portId, SETDTR);
    GetCommError(Link.portId, nullptr);
    const auto block = buildSelectBlock(Link.port.deviceNumber);
    const int written = WriteComm(Link.portId, block.data(), SELECT_BLOCK_SIZE);
    traceLine(true, block.data(), written);
    // RTS must stay up until the block has left.
    const DWORD start = drainClock();
    const DWORD limit = selectDrainLimit_ms(dcb);
    COMSTAT stat;
    bool drained;
    do {
        GetCommError(Link.portId, &stat);
        drained = stat.cbOutQue == 0;
    } while (!drained && drainClock() - start <= limit);
    EscapeCommFunction(Link.portId, CLRRTS);
    return drained;
}

void loseDevice();

// The port is open: settings, the device-select block and the lines.
void setUpPort() {
    DCB dcb;
    GetCommState(Link.portId, &dcb);
    BuildCommDCB(Link.port.portSettings.data(), &dcb);
    // The device-select block goes out without handshake, as on a port opened
    // for the first time: flow control left set by an earlier opening would
    // hold it while CTS is low, and this step waits for it to leave.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    SetCommState(&dcb);

    if (Link.port.deviceNumber >= 0 && !sendSelectBlock(dcb)) {
        // A port whose output never leaves is let go as a failed one is: the
        // device is awaited and tried again.
        loseDevice();
        return;
    }

    GetCommState(Link.portId, &dcb);
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.CtsTimeout = 0xFFFF;
    dcb.DsrTimeout = 0xFFFF;
    SetCommState(&dcb);

    if (Link.port.deviceNumber == -1) {
        EscapeCommFunction(Link.portId, SETRTS);
    } else {
        EscapeCommFunction(Link.portId, CLRRTS);
    }
    EscapeCommFunction(Link.portId, SETDTR);

    lg::write(lg::Level::Info, "%s: %s %s%s", portName().c_str(),
              Link.deviceLost ? "reopened" : "opened",
              platform::portDescription(Link.port.portName.data()).c_str(),
              Link.port.deviceNumber >= 0 ? ", device-select block sent" : "");
    Link.deviceLost = false;
    Link.state = LinkState::Resynchronising;
    createStatusDialog();
    Link.recallBytes = 0;
    Link.progressShown = false;
    showStatus(res::IDS_WAITING);
    Link.restoreStatusText = false;
}

void openLink() {
    if (openPort()) {
        setUpPort();
    }
}

// One try at the awaited device; the next one comes later each time.
void reopen() {
    Link.portId = OpenComm(Link.port.portName.data(), JOB_BUFFER_SIZE, JOB_BUFFER_SIZE);
    if (Link.portId < 0) {
        Link.portId = -1;
        Link.retryDelayMs = std::min(2 * Link.retryDelayMs, RETRY_LAST_MS);
        return;
    }
    // As at the first opening: the select block's trace line shows state 1.
    Link.state = LinkState::Opening;
    setUpPort();
}

// "save of job 7" for the exchange under way, past its command packet (a
// go-ahead may have replaced it): the reply holds the job.
std::string exchangeName() {
    const int job = Link.replyPacket.jobOrStatus;
    switch (stepFor(Link.state)) {
    case Step::Search:
        return "search at job " + std::to_string(job);
    case Step::Recall:
        return "recall of job " + std::to_string(job);
    case Step::Save:
        return "save of job " + std::to_string(Link.saveNumber);
    case Step::StatusReply:
        return "status reply";
    default:
        return "command";
    }
}

// The device has failed (unplugged, hung up, the server gone): an exchange
// under way can never end and is given up, and the port is closed until the
// device is back.
void loseDevice() {
    const std::string givenUp = inExchange(Link.state) ? ", " + exchangeName() + " given up" : "";
    closePort();
    Link.deviceLost = true;
    lg::write(lg::Level::Warn, "%s: device lost%s; waiting for it to come back", portName().c_str(),
              givenUp.c_str());
    awaitDevice();
}

void closeLink() {
    if (Link.portId >= 0) {
        lg::write(lg::Level::Info, "%s: closed", portName().c_str());
    }
    Link.state = LinkState::Closed;
    closePort();
    destroyStatusDialog();
}

// Only a command code may start a packet after opening: anything before the
// first one is dropped, one byte per step.
void resynchronise(UINT waiting) {
    if (waiting < PACKET_SIZE) {
        return;
    }
    BYTE first = 0;
    const int got = ReadComm(Link.portId, &first, 1);
    traceLine(false, &first, got);
    if (got == 0) {
        return;
    }
    Link.receivedPacket.kind = first;
    if (first >= CMD_SAVE && first <= CMD_SEARCH) {
        UngetCommChar(Link.portId, static_cast<char>(first));
        Link.state = LinkState::Waiting;
    }
}

void readAndDispatch() {
    Link.state = LinkState::Dispatching;
    auto* bytes = reinterpret_cast<BYTE*>(&Link.receivedPacket);
    const int got = ReadComm(Link.portId, bytes, PACKET_SIZE);
    traceLine(false, bytes, got);
    // Fewer bytes than were counted: the device was lost in between and its
    // queue emptied. Part of a packet is no command.
    if (got != PACKET_SIZE) {
        Link.receivedPacket = Packet{};
        Link.state = LinkState::Waiting;
        return;
    }
    dispatchCommand();
}

// A command waiting is answered before the status text is put back: the
// text can wait a step, the plotter should not wait for the text.
void waitForCommand(UINT waiting) {
    if (waiting >= PACKET_SIZE) {
        readAndDispatch();
        return;
    }
    if (Link.restoreStatusText) {
        Link.restoreStatusText = false;
        showStatus(res::IDS_WAITING);
    }
}

// One look at the port serves the step: whether the device is lost and what
// waits in the input queue (an idle link makes this look ten times a second).
bool portFailed(COMSTAT& stat) {
    return Link.portId >= 0 && (GetCommError(Link.portId, &stat) & CE_IOE) != 0;
}

// The steps keep one grid from the first step after the port opened: the
// next step falls due at the first grid point after this step began, so that
// neither a step's own length nor a late wake-up moves the later steps. A
// step that overran its period is followed at once (its due time has passed)
// and the one after falls back onto the grid. The grid's origin goes to the
// trace, which places the ideal of the benchmarks by it.
platform::TimerClock::time_point nextStepDue() {
    constexpr auto period = std::chrono::milliseconds(LINK_STEP_MS);
    if (!Link.tickDue) {
        traceGrid(Link.stepStart, LINK_STEP_MS);
        return Link.stepStart + period;
    }
    const auto since = Link.stepStart - *Link.tickDue;
    // Floor division: a step before its due time (not the timer's) leaves it.
    auto points = since / period;
    if (since < since.zero() && since % period != since.zero()) {
        --points;
    }
    return *Link.tickDue + (points + 1) * period;
}

// Sets the timer for the next step; asks the user while no timer is left.
void scheduleNextStep() {
    while (Link.state != LinkState::Closed) {
        bool set = false;
        if (Link.state == LinkState::AwaitingDevice) {
            // Tries for the device keep their own pace; the steps' grid
            // starts afresh once the port is open again.
            set = SetTimer(Link.host.window, LINK_TIMER, Link.retryDelayMs, nullptr) != 0;
            Link.tickDue.reset();
        } else {
            const auto due = nextStepDue();
            set = platform::setTimerAt(Link.host.window, LINK_TIMER, LINK_STEP_MS, due) != 0;
            if (set) {
                Link.tickDue = due;
            }
        }
        if (set) {
            return;
        }
        char text[TEXT_SIZE];
        loadText(res::IDS_NO_TIMERS, text);
        if (platform::serviceMode()) {
            // Retrying at once would never stop; a failure status lets the
            // service manager start the program afresh.
            lg::write(lg::Level::Warn, "%s: no timer for the link: ending", portName().c_str());
            closeLink();
            PostQuitMessage(1);
            return;
        }
        const int answer =
            MessageBox(Link.host.window, text, title(), MB_RETRYCANCEL | MB_ICONEXCLAMATION);
        if (Link.state == LinkState::Closed) {
            return; // closed while the box was shown
        }
        if (answer != IDRETRY) {
            // The application ends without its shutdown: let go of the
            // plotter's lines and the port on the way out.
            closeLink();
            PostQuitMessage(0);
            return;
        }
    }
}

} // namespace

std::time_t (*selectBlockClock)() = timeNow;
DWORD (*drainClock)() = GetTickCount;

std::array<BYTE, SELECT_BLOCK_SIZE> buildSelectBlock(std::int16_t deviceNumber,
                                                     std::uint32_t seed) {
    // mt19937's sequence is fixed by the standard, so a seed gives the same
    // block with every library.
    std::mt19937 random(seed);
    std::array<BYTE, SELECT_BLOCK_SIZE> block{};
    for (BYTE& b : block) {
        b = static_cast<BYTE>(random() >> 24);
    }
    constexpr unsigned span = SELECT_SUM_LAST - SELECT_SUM_FIRST + 1;
    const int p = SELECT_SUM_FIRST + static_cast<int>(random() % span);
    block[p] = 0;
    unsigned sum = 0;
    for (int i = SELECT_SUM_FIRST; i <= SELECT_SUM_LAST; ++i) {
        sum += block[i];
    }
    block[p] = static_cast<BYTE>(static_cast<unsigned>(deviceNumber) - sum);
    return block;
}

std::array<BYTE, SELECT_BLOCK_SIZE> buildSelectBlock(std::int16_t deviceNumber) {
    return buildSelectBlock(deviceNumber, static_cast<std::uint32_t>(selectBlockClock()));
}

bool canSend() {
    COMSTAT stat;
    GetCommError(Link.portId, &stat);
    // Output held back by DSR can fill the queue; a packet that would not fit
    // whole would be cut, so it waits like one held for CTS.
    constexpr UINT room = JOB_BUFFER_SIZE - PACKET_SIZE;
    return (stat.status & CSTF_CTSHOLD) == 0 && stat.cbOutQue <= room;
}

UINT inputCount() {
    COMSTAT stat;
    GetCommError(Link.portId, &stat);
    return stat.cbInQue;
}

void showStatus(UINT stringId) {
    char text[TEXT_SIZE];
    loadText(stringId, text);
    SetDlgItemText(Link.statusDialog, res::IDC_STATUS_TEXT, text);
}

void showProgress() {
    UINT done = 0;
    UINT total = 0;
    if (Link.state == LinkState::SaveData) {
        total = Link.saveLength;
        done = std::min(inputCount(), total);
    } else if (Link.recallBytes > 0 && Link.portId >= 0) {
        COMSTAT stat;
        GetCommError(Link.portId, &stat);
        if (stat.cbOutQue > 0 && Link.state == LinkState::Waiting) {
            total = Link.recallBytes;
            done = total - std::min<UINT>(stat.cbOutQue, total);
        } else {
            Link.recallBytes = 0; // sent, or given up for another command
        }
    }
    if (total == 0) {
        if (Link.progressShown) {
            SetDlgItemText(Link.statusDialog, res::IDC_STATUS_BYTES, "");
            Link.progressShown = false;
        }
        return;
    }
    char format[TEXT_SIZE];
    loadText(res::IDS_PROGRESS, format);
    char text[TEXT_SIZE];
    wsprintf(text, format, lg::count(done).c_str(), lg::count(total).c_str());
    SetDlgItemText(Link.statusDialog, res::IDC_STATUS_BYTES, text);
    Link.progressShown = true;
}

BOOL VX_HAPPEN(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

void sendStatusReply() {
    Link.state = LinkState::StatusReply;
    if (!canSend()) {
        return;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(&Link.replyPacket);
    const int written = WriteComm(Link.portId, bytes, PACKET_SIZE);
    traceLine(true, bytes, written);
    Link.state = LinkState::Waiting;
    Link.restoreStatusText = true;
}

void reset() {
    Link = LinkVariables{};
}

void attach(const LinkHost& host) {
    Link.host = host;
    if (Link.happenProc == nullptr) {
        Link.happenProc = MakeProcInstance(VX_HAPPEN, host.instance);
    }
}

void detach() {
    FreeProcInstance(Link.happenProc);
    Link.happenProc = nullptr;
}

void requestOpen(const PortSelection& selection) {
    Link.port = selection;
    Link.deviceLost = false;
    Link.state = LinkState::Opening;
    Link.tickDue.reset();
    SetTimer(Link.host.window, LINK_TIMER, LINK_START_DELAY_MS, nullptr);
}

void requestClose() {
    Link.state = LinkState::Closing;
    KillTimer(Link.host.window, LINK_TIMER);
    linkStep();
}

void tick() {
    KillTimer(Link.host.window, LINK_TIMER);
    linkStep();
}

void linkStep() {
    Link.stepStart = platform::TimerClock::now();
    // The states that await a command are watched: their steps take the
    // input count from this one look.
    COMSTAT stat{};
    if ((inExchange(Link.state) || awaitsCommand(Link.state)) && portFailed(stat)) {
        loseDevice();
        scheduleNextStep(); // the first try comes a while later
        return;
    }
    switch (stepFor(Link.state)) {
    case Step::None:
        return; // a stray tick after closing: no step, no timer
    case Step::Open:
        openLink();
        break;
    case Step::Close:
        closeLink();
        break;
    case Step::Resynchronise:
        resynchronise(stat.cbInQue);
        break;
    case Step::Wait:
        waitForCommand(stat.cbInQue);
        break;
    case Step::Dispatch:
        readAndDispatch();
        break;
    case Step::Search:
        searchStep();
        break;
    case Step::StatusReply:
        sendStatusReply();
        break;
    case Step::Recall:
        recallStep();
        break;
    case Step::Save:
        saveStep();
        break;
    case Step::Reopen:
        reopen();
        break;
    }
    showProgress();
    scheduleNextStep();
}

} // namespace vx::link
