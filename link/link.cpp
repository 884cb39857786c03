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
#include "host/port_opening.h"
#include "host/timer.h"
#include "link/protocol.h"
#include "link/trace.h"
#include "res/ids.h"
#include "win/comm.h"
#include "win/user.h"

namespace vx::link {

LinkVariables theLink;

namespace {

std::time_t timeNow() {
    return std::time(nullptr);
}

constexpr int PACKET_SIZE = sizeof(Packet);
constexpr int TEXT_SIZE = 80;
constexpr int SELECT_SUM_FIRST = 5; // the offsets whose sum names the device
constexpr int SELECT_SUM_LAST = 27;

const char* title() {
    return theLink.host.title ? theLink.host.title : "";
}

void loadText(UINT id, char (&buffer)[TEXT_SIZE]) {
    buffer[0] = '\0';
    LoadString(theLink.host.instance, id, buffer, TEXT_SIZE);
}

namespace lg = platform::log;

// "COM1" of "COM1:", for the log lines that put a colon after it.
std::string portName() {
    std::string name = theLink.port.portName.data();
    if (!name.empty() && name.back() == ':') {
        name.pop_back();
    }
    return name;
}

// Drops the lines and closes the port if one is open.
void closePort() {
    if (theLink.portId >= 0) {
        EscapeCommFunction(theLink.portId, CLRRTS);
        EscapeCommFunction(theLink.portId, CLRDTR);
        CloseComm(theLink.portId);
        theLink.portId = -1;
    }
}

void destroyStatusDialog() {
    if (theLink.statusDialog != -1) {
        DestroyWindow(theLink.statusDialog);
        theLink.statusDialog = -1;
    }
}

void createStatusDialog() {
    if (theLink.statusDialog != -1) {
        return; // kept while the device was awaited
    }
    theLink.statusDialog =
        CreateDialog(theLink.host.instance, res::R_HAPPEN, theLink.host.window, theLink.happenProc);
    if (theLink.statusDialog == 0) {
        theLink.statusDialog = -1; // the link runs on without its dialog
    }
}

// The port stays closed and is tried again from time to time; the status
// dialog says so.
void awaitDevice() {
    advance(LinkEvent::DeviceFailed);
    theLink.openPending = false;
    theLink.retryDelayMs = RETRY_FIRST_MS;
    theLink.restoreStatusText = false;
    createStatusDialog();
    showStatus(res::IDS_AWAITING_DEVICE);
}

// One look at the opening under way, or the start of one; -1 while it goes
// on (the link stays in its state and looks again at its next step), else
// as OpenComm.
int tryOpen(platform::PortOpening why) {
    const int id =
        platform::openCommNow(theLink.port.portName.data(), JOB_BUFFER_SIZE, JOB_BUFFER_SIZE, why);
    theLink.openPending = id == platform::OPEN_PENDING;
    return theLink.openPending ? -1 : id;
}

// Opens the port, asking the user while it fails; in service mode the
// device is awaited instead, as if every answer had been Yes. False when the
// port is not open: the opening goes on beside the program, the user gave up
// (the application ends), the link was closed while the box was shown, or
// the device is awaited.
bool openPort() {
    for (;;) {
        theLink.portId = tryOpen(platform::PortOpening::Chosen);
        if (theLink.portId >= 0) {
            return true;
        }
        theLink.portId = -1;
        if (theLink.openPending) {
            return false;
        }
        if (platform::serviceMode()) {
            lg::write(lg::Level::Info, "%s: waiting for the device, trying every %u to %u s",
                      portName().c_str(), RETRY_FIRST_MS / 1000, RETRY_LAST_MS / 1000);
            awaitDevice();
            return false;
        }
        char format[TEXT_SIZE];
        loadText(res::IDS_OPEN_ERROR, format);
        char text[TEXT_SIZE + sizeof theLink.port.portName];
        wsprintf(text, format, theLink.port.portName.data());
        char suffix[TEXT_SIZE];
        loadText(res::IDS_COMM_ERROR, suffix);
        char caption[2 * TEXT_SIZE];
        wsprintf(caption, "%.79s%s", title(), suffix);
        const int answer = MessageBox(theLink.host.window, text, caption, MB_YESNO | MB_ICONSTOP);
        // The box runs its own message loop: a shutdown may have closed the
        // link meanwhile, and then nothing more is opened.
        if (theLink.state != LinkState::Opening) {
            return false;
        }
        if (answer != IDYES) {
            lg::write(lg::Level::Info, "%s: not opened, no retry wanted: ending",
                      portName().c_str());
            advance(LinkEvent::GivenUp);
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
    EscapeCommFunction(theLink.portId, SETRTS);
    EscapeCommFunction(theLink.portId, SETDTR);
    GetCommError(theLink.portId, nullptr);
    const auto block = buildSelectBlock(theLink.port.deviceNumber);
    const int written = WriteComm(theLink.portId, block.data(), SELECT_BLOCK_SIZE);
    traceLine(true, block.data(), written);
    // RTS must stay up until the block has left.
    const DWORD start = drainClock();
    const DWORD limit = selectDrainLimit_ms(dcb);
    COMSTAT stat;
    bool drained;
    do {
        GetCommError(theLink.portId, &stat);
        drained = stat.cbOutQue == 0;
    } while (!drained && drainClock() - start <= limit);
    EscapeCommFunction(theLink.portId, CLRRTS);
    return drained;
}

void loseDevice();

// The port is open: settings, the device-select block and the lines.
void setUpPort() {
    DCB dcb;
    GetCommState(theLink.portId, &dcb);
    BuildCommDCB(theLink.port.portSettings.data(), &dcb);
    // The device-select block goes out without handshake, as on a port opened
    // for the first time: flow control left set by an earlier opening would
    // hold it while CTS is low, and this step waits for it to leave.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    SetCommState(&dcb);

    if (theLink.port.deviceNumber >= 0 && !sendSelectBlock(dcb)) {
        // A port whose output never leaves is let go as a failed one is: the
        // device is awaited and tried again.
        loseDevice();
        return;
    }

    GetCommState(theLink.portId, &dcb);
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.CtsTimeout = 0xFFFF;
    dcb.DsrTimeout = 0xFFFF;
    SetCommState(&dcb);

    if (theLink.port.deviceNumber == -1) {
        EscapeCommFunction(theLink.portId, SETRTS);
    } else {
        EscapeCommFunction(theLink.portId, CLRRTS);
    }
    EscapeCommFunction(theLink.portId, SETDTR);

    lg::write(lg::Level::Info, "%s: %s %s%s", portName().c_str(),
              theLink.deviceLost ? "reopened" : "opened",
              platform::portDescription(theLink.port.portName.data()).c_str(),
              theLink.port.deviceNumber >= 0 ? ", device-select block sent" : "");
    theLink.deviceLost = false;
    advance(LinkEvent::PortOpened);
    createStatusDialog();
    theLink.recallBytes = 0;
    theLink.progressShown = false;
    showStatus(res::IDS_WAITING);
    theLink.restoreStatusText = false;
}

void openLink() {
    if (openPort()) {
        setUpPort();
    }
}

// One try at the awaited device; the next one comes later each time.
void reopen() {
    // A lost device is awaited where it was; a first opening that failed is
    // tried as it was chosen.
    theLink.portId = tryOpen(theLink.deviceLost ? platform::PortOpening::Reopening
                                                : platform::PortOpening::Chosen);
    if (theLink.portId < 0) {
        theLink.portId = -1;
        if (theLink.openPending) {
            return;
        }
        theLink.retryDelayMs = std::min(2 * theLink.retryDelayMs, RETRY_LAST_MS);
        return;
    }
    // As at the first opening: the select block's trace line shows state 1.
    advance(LinkEvent::DeviceBack);
    setUpPort();
}

// "save of job 7" for the exchange under way, past its command packet (a
// go-ahead may have replaced it): the reply holds the job.
std::string exchangeName() {
    const int job = theLink.replyPacket.jobOrStatus;
    switch (stepFor(theLink.state)) {
    case Step::Search:
        return "search at job " + std::to_string(job);
    case Step::Recall:
        return "recall of job " + std::to_string(job);
    case Step::Save:
        return "save of job " + std::to_string(theLink.saveNumber);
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
    const std::string givenUp =
        inExchange(theLink.state) ? ", " + exchangeName() + " given up" : "";
    closePort();
    theLink.deviceLost = true;
    statusDeviceLost(givenUp);
    lg::write(lg::Level::Warn, "%s: device lost%s; waiting for it to come back", portName().c_str(),
              givenUp.c_str());
    awaitDevice();
}

void closeLink(LinkEvent why) {
    if (theLink.portId >= 0) {
        lg::write(lg::Level::Info, "%s: closed", portName().c_str());
    }
    advance(why);
    platform::abandonOpening();
    theLink.openPending = false;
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
    const int got = ReadComm(theLink.portId, &first, 1);
    traceLine(false, &first, got);
    if (got == 0) {
        return;
    }
    theLink.receivedPacket.kind = first;
    if (first >= CMD_SAVE && first <= CMD_SEARCH) {
        UngetCommChar(theLink.portId, static_cast<char>(first));
        advance(LinkEvent::CommandCodeRead);
    }
}

void readAndDispatch() {
    advance(LinkEvent::PacketArrived);
    auto* bytes = reinterpret_cast<BYTE*>(&theLink.receivedPacket);
    const int got = ReadComm(theLink.portId, bytes, PACKET_SIZE);
    traceLine(false, bytes, got);
    // Fewer bytes than were counted: the device was lost in between and its
    // queue emptied. Part of a packet is no command.
    if (got != PACKET_SIZE) {
        theLink.receivedPacket = Packet{};
        advance(LinkEvent::PacketCutShort);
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
    if (theLink.restoreStatusText) {
        theLink.restoreStatusText = false;
        showStatus(res::IDS_WAITING);
    }
}

// One look at the port serves the step: whether the device is lost and what
// waits in the input queue (an idle link makes this look ten times a second).
bool portFailed(COMSTAT& stat) {
    return theLink.portId >= 0 && (GetCommError(theLink.portId, &stat) & CE_IOE) != 0;
}

// The steps keep one grid from the first step after the port opened: the
// next step falls due at the first grid point after this step began, so that
// neither a step's own length nor a late wake-up moves the later steps. A
// step that overran its period is followed at once (its due time has passed)
// and the one after falls back onto the grid. The grid's origin goes to the
// trace, which places the ideal of the benchmarks by it.
platform::TimerClock::time_point nextStepDue() {
    constexpr auto period = std::chrono::milliseconds(LINK_STEP_MS);
    if (!theLink.tickDue) {
        traceGrid(theLink.stepStart, LINK_STEP_MS);
        return theLink.stepStart + period;
    }
    const auto since = theLink.stepStart - *theLink.tickDue;
    // Floor division: a step before its due time (not the timer's) leaves it.
    auto points = since / period;
    if (since < since.zero() && since % period != since.zero()) {
        --points;
    }
    return *theLink.tickDue + (points + 1) * period;
}

// Sets the timer for the next step; asks the user while no timer is left.
void scheduleNextStep() {
    while (theLink.state != LinkState::Closed) {
        bool set = false;
        if (theLink.state == LinkState::AwaitingDevice) {
            // Tries for the device keep their own pace, and one under way
            // is looked at every step; the steps' grid starts afresh once
            // the port is open again.
            const UINT delay = theLink.openPending ? LINK_STEP_MS : theLink.retryDelayMs;
            set = SetTimer(theLink.host.window, LINK_TIMER, delay, nullptr) != 0;
            theLink.tickDue.reset();
        } else {
            const auto due = nextStepDue();
            set = platform::setTimerAt(theLink.host.window, LINK_TIMER, LINK_STEP_MS, due) != 0;
            if (set) {
                theLink.tickDue = due;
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
            closeLink(LinkEvent::GivenUp);
            PostQuitMessage(1);
            return;
        }
        const int answer =
            MessageBox(theLink.host.window, text, title(), MB_RETRYCANCEL | MB_ICONEXCLAMATION);
        if (theLink.state == LinkState::Closed) {
            return; // closed while the box was shown
        }
        if (answer != IDRETRY) {
            // The application ends without its shutdown: let go of the
            // plotter's lines and the port on the way out.
            closeLink(LinkEvent::GivenUp);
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
    GetCommError(theLink.portId, &stat);
    // Output held back by DSR can fill the queue; a packet that would not fit
    // whole would be cut, so it waits like one held for CTS.
    constexpr UINT room = JOB_BUFFER_SIZE - PACKET_SIZE;
    return (stat.status & CSTF_CTSHOLD) == 0 && stat.cbOutQue <= room;
}

UINT inputCount() {
    COMSTAT stat;
    GetCommError(theLink.portId, &stat);
    return stat.cbInQue;
}

void showStatus(UINT stringId) {
    char text[TEXT_SIZE];
    loadText(stringId, text);
    SetDlgItemText(theLink.statusDialog, res::IDC_STATUS_TEXT, text);
}

void showProgress() {
    UINT done = 0;
    UINT total = 0;
    if (theLink.state == LinkState::SaveData) {
        total = theLink.saveLength;
        // A save waiting for its lock has taken in all its bytes.
        done = theLink.saveLockWaits > 0 ? total : std::min(inputCount(), total);
    } else if (theLink.recallBytes > 0 && theLink.portId >= 0) {
        COMSTAT stat;
        GetCommError(theLink.portId, &stat);
        if (stat.cbOutQue > 0 && theLink.state == LinkState::Waiting) {
            total = theLink.recallBytes;
            done = total - std::min<UINT>(stat.cbOutQue, total);
        } else {
            theLink.recallBytes = 0; // sent, or given up for another command
        }
    }
    if (total == 0) {
        if (theLink.progressShown) {
            SetDlgItemText(theLink.statusDialog, res::IDC_STATUS_BYTES, "");
            theLink.progressShown = false;
        }
        return;
    }
    char format[TEXT_SIZE];
    loadText(res::IDS_PROGRESS, format);
    char text[TEXT_SIZE];
    wsprintf(text, format, lg::count(done).c_str(), lg::count(total).c_str());
    SetDlgItemText(theLink.statusDialog, res::IDC_STATUS_BYTES, text);
    theLink.progressShown = true;
}

BOOL VX_HAPPEN(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

void sendStatusReply() {
    if (!canSend()) {
        return;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(&theLink.replyPacket);
    const int written = WriteComm(theLink.portId, bytes, PACKET_SIZE);
    traceLine(true, bytes, written);
    advance(LinkEvent::ReplyWritten);
    theLink.restoreStatusText = true;
}

void advance(LinkEvent event) {
    if (const std::optional<LinkState> to = next(theLink.state, event)) {
        theLink.state = *to;
        return;
    }
    lg::write(lg::Level::Warn, "link: no move from %s on %s", name(theLink.state), name(event));
}

void reset() {
    theLink = LinkVariables{};
}

void attach(const LinkHost& host) {
    theLink.host = host;
    if (theLink.happenProc == nullptr) {
        theLink.happenProc = MakeProcInstance(VX_HAPPEN, host.instance);
    }
}

void detach() {
    FreeProcInstance(theLink.happenProc);
    theLink.happenProc = nullptr;
}

void requestOpen(const PortSelection& selection) {
    theLink.port = selection;
    theLink.deviceLost = false;
    advance(LinkEvent::OpenAsked);
    theLink.tickDue.reset();
    SetTimer(theLink.host.window, LINK_TIMER, LINK_START_DELAY_MS, nullptr);
    // No step runs for the start delay: the opening is noted now.
    statusAfterStep();
}

void requestClose() {
    advance(LinkEvent::CloseAsked);
    KillTimer(theLink.host.window, LINK_TIMER);
    linkStep();
}

void tick() {
    KillTimer(theLink.host.window, LINK_TIMER);
    linkStep();
}

void linkStep() {
    theLink.stepStart = platform::TimerClock::now();
    // The states that await a command are watched: their steps take the
    // input count from this one look.
    COMSTAT stat{};
    if ((inExchange(theLink.state) || awaitsCommand(theLink.state)) && portFailed(stat)) {
        loseDevice();
        statusAfterStep();
        scheduleNextStep(); // the first try comes a while later
        return;
    }
    switch (stepFor(theLink.state)) {
    case Step::None:
        return; // a stray tick after closing: no step, no timer
    case Step::Open:
        openLink();
        break;
    case Step::Close:
        closeLink(LinkEvent::PortClosed);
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
    flushTrace();
    showProgress();
    statusAfterStep();
    scheduleNextStep();
}

} // namespace vx::link
