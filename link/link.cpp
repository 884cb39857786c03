// The link state machine: opening and closing the port, the device-select
// block, resynchronising on a command code, waiting for packets, the status
// reply, the status dialog and the pacing by LINK_TIMER.
#include "link/link.h"

#include <random>

#include "app/state.h"
#include "link/protocol.h"
#include "link/trace.h"
#include "res/ids.h"
#include "win/comm.h"
#include "win/user.h"

namespace vx::link {

std::int16_t LinkState = 0;
int portId = -1; // -1 while no port is open
bool restoreStatusText = false;
Packet receivedPacket;
Packet replyPacket;
DLGPROC happenProc = nullptr;

namespace {

std::time_t timeNow() {
    return std::time(nullptr);
}

constexpr int PACKET_SIZE = sizeof(Packet);
constexpr int TEXT_SIZE = 80;
constexpr int SELECT_SUM_FIRST = 5; // the offsets whose sum names the device
constexpr int SELECT_SUM_LAST = 27;

const char* title() {
    return app::appTitle ? app::appTitle : "";
}

void loadText(UINT id, char (&buffer)[TEXT_SIZE]) {
    buffer[0] = '\0';
    LoadString(app::appInstance, id, buffer, TEXT_SIZE);
}

// Drops the lines and closes the port if one is open, and destroys the
// status dialog.
void releasePort() {
    if (portId >= 0) {
        EscapeCommFunction(portId, CLRRTS);
        EscapeCommFunction(portId, CLRDTR);
        CloseComm(portId);
        portId = -1;
    }
    if (app::statusDialog != -1) {
        DestroyWindow(app::statusDialog);
        app::statusDialog = -1;
    }
}

// Opens the port, asking the user while it fails. False when the user gives
// up (the application ends) or the link was closed while the box was shown.
bool openPort() {
    for (;;) {
        portId = OpenComm(app::portName.data(), JOB_BUFFER_SIZE, JOB_BUFFER_SIZE);
        if (portId >= 0) {
            return true;
        }
        portId = -1;
        char format[TEXT_SIZE];
        loadText(res::IDS_OPEN_ERROR, format);
        char text[TEXT_SIZE + sizeof app::portName];
        wsprintf(text, format, app::portName.data());
        char suffix[TEXT_SIZE];
        loadText(res::IDS_COMM_ERROR, suffix);
        char caption[2 * TEXT_SIZE];
        wsprintf(caption, "%.79s%s", title(), suffix);
        const int answer = MessageBox(app::mainWindow, text, caption, MB_YESNO | MB_ICONSTOP);
        // The box runs its own message loop: a shutdown may have closed the
        // link meanwhile, and then nothing more is opened.
        if (LinkState != 1) {
            return false;
        }
        if (answer != IDYES) {
            LinkState = 0;
            PostQuitMessage(0);
            return false;
        }
    }
}

void sendSelectBlock() {
    EscapeCommFunction(portId, SETRTS);
    EscapeCommFunction(portId, SETDTR);
    GetCommError(portId, nullptr);
    const auto block = buildSelectBlock(app::deviceNumber);
    const int written = WriteComm(portId, block.data(), SELECT_BLOCK_SIZE);
    traceLine(true, block.data(), written);
    // RTS must stay up until the block has left.
    COMSTAT stat;
    do {
        GetCommError(portId, &stat);
    } while (stat.cbOutQue != 0);
    EscapeCommFunction(portId, CLRRTS);
}

void openLink() {
    if (!openPort()) {
        return;
    }
    DCB dcb;
    GetCommState(portId, &dcb);
    BuildCommDCB(app::portSettings.data(), &dcb);
    // The device-select block goes out without handshake, as on a port opened
    // for the first time: flow control left set by an earlier opening would
    // hold it while CTS is low, and this step waits for it to leave.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    SetCommState(&dcb);

    if (app::deviceNumber >= 0) {
        sendSelectBlock();
    }

    GetCommState(portId, &dcb);
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.CtsTimeout = 0xFFFF;
    dcb.DsrTimeout = 0xFFFF;
    SetCommState(&dcb);

    if (app::deviceNumber == -1) {
        EscapeCommFunction(portId, SETRTS);
    } else {
        EscapeCommFunction(portId, CLRRTS);
    }
    EscapeCommFunction(portId, SETDTR);

    LinkState = 3;
    app::statusDialog = CreateDialog(app::appInstance, res::R_HAPPEN, app::mainWindow, happenProc);
    if (app::statusDialog == 0) {
        app::statusDialog = -1; // the link runs on without its dialog
    }
    showStatus(res::IDS_WAITING);
    restoreStatusText = false;
}

void closeLink() {
    LinkState = 0;
    releasePort();
}

// Only a command code may start a packet after opening: anything before the
// first one is dropped, one byte per step.
void resynchronise() {
    if (inputCount() < PACKET_SIZE) {
        return;
    }
    BYTE first = 0;
    const int got = ReadComm(portId, &first, 1);
    traceLine(false, &first, got);
    if (got == 0) {
        return;
    }
    receivedPacket.kind = first;
    if (first >= CMD_SAVE && first <= CMD_SEARCH) {
        UngetCommChar(portId, static_cast<char>(first));
        LinkState = 4;
    }
}

void readAndDispatch() {
    LinkState = 5;
    auto* bytes = reinterpret_cast<BYTE*>(&receivedPacket);
    const int got = ReadComm(portId, bytes, PACKET_SIZE);
    traceLine(false, bytes, got);
    dispatchCommand();
}

void waitForCommand() {
    if (restoreStatusText) {
        restoreStatusText = false;
        showStatus(res::IDS_WAITING);
    }
    if (inputCount() < PACKET_SIZE) {
        return;
    }
    readAndDispatch();
}

bool portFailed() {
    return portId >= 0 && (GetCommError(portId, nullptr) & CE_IOE) != 0;
}

// Sets the timer for the next step; asks the user while no timer is left.
void scheduleNextStep() {
    while (LinkState != 0) {
        if (SetTimer(app::mainWindow, LINK_TIMER, LINK_STEP_MS, nullptr) != 0) {
            return;
        }
        char text[TEXT_SIZE];
        loadText(res::IDS_NO_TIMERS, text);
        const int answer =
            MessageBox(app::mainWindow, text, title(), MB_RETRYCANCEL | MB_ICONEXCLAMATION);
        if (LinkState == 0) {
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
    GetCommError(portId, &stat);
    // Output held back by DSR can fill the queue; a packet that would not fit
    // whole would be cut, so it waits like one held for CTS.
    constexpr UINT room = JOB_BUFFER_SIZE - PACKET_SIZE;
    return (stat.status & CSTF_CTSHOLD) == 0 && stat.cbOutQue <= room;
}

UINT inputCount() {
    COMSTAT stat;
    GetCommError(portId, &stat);
    return stat.cbInQue;
}

void showStatus(UINT stringId) {
    char text[TEXT_SIZE];
    loadText(stringId, text);
    SetDlgItemText(app::statusDialog, res::IDC_STATUS_TEXT, text);
}

BOOL VX_HAPPEN(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

void sendStatusReply() {
    LinkState = 9;
    if (!canSend()) {
        return;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(&replyPacket);
    const int written = WriteComm(portId, bytes, PACKET_SIZE);
    traceLine(true, bytes, written);
    LinkState = 4;
    restoreStatusText = true;
}

void linkStep() {
    // An exchange on a device that has failed (unplugged, hung up) can never
    // end. It is given up, and the link waits for a command, where choosing
    // the plotter again in the Devices menu opens the port anew.
    if (LinkState >= 5 && portFailed()) {
        LinkState = 4;
        restoreStatusText = true;
    }
    switch (LinkState) {
    case 0:
        return; // a stray tick after closing: no step, no timer
    case 1:
        openLink();
        break;
    case 2:
        closeLink();
        break;
    case 3:
        resynchronise();
        break;
    case 4:
        waitForCommand();
        break;
    case 5:
        readAndDispatch();
        break;
    case 6:
    case 7:
    case 8:
        searchStep();
        break;
    case 9:
        sendStatusReply();
        break;
    case 10:
    case 11:
    case 12:
        recallStep();
        break;
    case 13:
    case 14:
        saveStep();
        break;
    default:
        break;
    }
    scheduleNextStep();
}

} // namespace vx::link
