// The command exchanges, one step per call, each acting on the current
// LinkState: search (5 to 8), recall (5, 10 to 12) and save (5, 13, 14).
#include "link/protocol.h"

#include <algorithm>
#include <cstring>

#include "app/mainwnd.h"
#include "app/state.h"
#include "jobstore/joblist.h"
#include "link/history.h"
#include "link/jobfile.h"
#include "link/trace.h"
#include "res/ids.h"
#include "win/comm.h"
#include "win/kernel.h"
#include "win/user.h"

namespace vx::link {

std::array<BYTE, JOB_BUFFER_SIZE> jobBuffer{};
std::array<BYTE, 256> foundEntry{};
WORD saveLength = 0;
BYTE saveChecksum = 0;
BYTE saveNumber = 0;

namespace {

constexpr UINT PACKET_SIZE = sizeof(Packet);

BYTE* bytesOf(Packet& packet) {
    return reinterpret_cast<BYTE*>(&packet);
}

void statusReply(BYTE status) {
    replyPacket = Packet{REPLY_STATUS, status, 0, 0, 0};
}

// Ends the exchange with a status reply, sent from the next step on.
void refuse(BYTE status) {
    statusReply(status);
    LinkState = 9;
}

void write(const BYTE* bytes, UINT count) {
    const int written = WriteComm(portId, bytes, static_cast<int>(count));
    traceLine(true, bytes, written);
}

// Room left in the output queue. Bytes still held there (DSR down while
// CTS is up) would cut a block short, so a block waits until it fits.
UINT outputRoom() {
    COMSTAT stat;
    GetCommError(portId, &stat);
    return stat.cbOutQue >= JOB_BUFFER_SIZE ? 0 : JOB_BUFFER_SIZE - stat.cbOutQue;
}

void writeReply() {
    write(bytesOf(replyPacket), PACKET_SIZE);
}

// The go-ahead packet: five bytes, never examined.
bool readGoAhead() {
    if (inputCount() < PACKET_SIZE) {
        return false;
    }
    const int got = ReadComm(portId, bytesOf(receivedPacket), PACKET_SIZE);
    traceLine(false, bytesOf(receivedPacket), got);
    return true;
}

void endExchange() {
    LinkState = 4;
    restoreStatusText = true;
}

// After its first step a search or a recall writes its reply, waits for the
// go-ahead packet and then sends its data.
struct ReplyStates {
    std::int16_t reply;
    std::int16_t goAhead;
    std::int16_t data;
};
constexpr ReplyStates SEARCH_STATES{7, 6, 8};
constexpr ReplyStates RECALL_STATES{11, 10, 12};

// Writes the reply or reads the go-ahead, as the state asks. True when the
// data may go out in this step: the data state, reached now or before.
bool reachData(const ReplyStates& states) {
    if (LinkState == states.reply) {
        if (canSend()) {
            writeReply();
            LinkState = states.goAhead;
        }
        return false;
    }
    if (LinkState == states.goAhead) {
        if (!readGoAhead()) {
            return false;
        }
        LinkState = states.data;
    }
    return LinkState == states.data;
}

// LinkState 5 of a search: finds the entry and keeps its bytes, since the
// list may be rebuilt before they are sent.
void startSearch() {
    showStatus(res::IDS_SEARCH);
    int n = receivedPacket.jobOrStatus;
    HGLOBAL entry = 0;
    for (; n <= MAX_JOB_NUMBER; ++n) {
        entry = jobstore::findByNumber(n);
        if (entry != 0) {
            break;
        }
    }
    const auto* locked =
        entry != 0 ? static_cast<const jobstore::JobEntry*>(GlobalLock(entry)) : nullptr;
    if (!locked) {
        refuse(STATUS_NO_JOB);
        return;
    }
    const UINT count = locked->length + 1u;
    foundEntry[0] = locked->length;
    std::memcpy(foundEntry.data() + 1, locked->text, locked->length);
    GlobalUnlock(entry);

    replyPacket.kind = CMD_SEARCH;
    replyPacket.jobOrStatus = static_cast<BYTE>(n);
    replyPacket.setDataLength(static_cast<WORD>(count));
    replyPacket.checksum = checksumOf(foundEntry.data(), count);
    LinkState = 7;
}

// LinkState 5 of a recall: reads the job file into jobBuffer.
void startRecall() {
    showStatus(res::IDS_RECALL);
    const BYTE number = receivedPacket.jobOrStatus;
    if (jobstore::findByNumber(number) == 0) {
        refuse(STATUS_NO_JOB);
        return;
    }
    OFSTRUCT of;
    const HFILE file = OpenFile(jobFileName(number).data(), &of, OF_READ);
    if (file == HFILE_ERROR) {
        refuse(STATUS_NO_JOB);
        return;
    }
    const UINT got = _lread(file, jobBuffer.data(), JOB_BUFFER_SIZE);
    _lclose(file);
    // A file that opens but cannot be read holds no job to send.
    if (got == static_cast<UINT>(HFILE_ERROR) || got > JOB_BUFFER_SIZE) {
        refuse(STATUS_NO_JOB);
        return;
    }
    replyPacket.kind = CMD_RECALL;
    replyPacket.jobOrStatus = number;
    replyPacket.setDataLength(static_cast<WORD>(got));
    replyPacket.checksum = checksumOf(jobBuffer.data(), got);
    LinkState = 11;
}

// LinkState 13 once all announced bytes are waiting: check and store them.
void storeJob() {
    int got = 0;
    if (saveLength > 0) {
        got = ReadComm(portId, jobBuffer.data(), saveLength);
        traceLine(false, jobBuffer.data(), got);
    }
    const BYTE sum = checksumOf(jobBuffer.data(), saveLength);
    fixUpTitle(jobBuffer.data(), saveNumber);
    if (got != saveLength || sum != saveChecksum) {
        refuse(STATUS_BAD_CHECKSUM);
        return;
    }
    const auto keepOld = [](int number) { keepJobHistory(number); };
    if (!writeJobFile(saveNumber, jobBuffer.data(), saveLength, keepOld)) {
        refuse(STATUS_CREATE_FAILED);
        return;
    }
    jobstore::removeByNumber(saveNumber);
    jobstore::addEntry(jobFileName(saveNumber).data(), jobstore::EntryKind::JobFile);
    jobstore::updateNextFree();
    app::updateScrollRanges();
    InvalidateRect(app::mainWindow, nullptr, TRUE);
    refuse(STATUS_OK);
}

} // namespace

BYTE checksumOf(const BYTE* data, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += data[i];
    }
    return static_cast<BYTE>(sum);
}

void dispatchCommand() {
    statusReply(STATUS_BAD_COMMAND);
    switch (receivedPacket.kind) {
    case CMD_SEARCH:
        searchStep();
        break;
    case CMD_RECALL:
        recallStep();
        break;
    case CMD_SAVE:
        saveStep();
        break;
    case CMD_NOOP:
        replyPacket.jobOrStatus = STATUS_OK;
        sendStatusReply();
        break;
    default:
        sendStatusReply();
        break;
    }
}

void searchStep() {
    if (LinkState == 5) {
        startSearch();
        return;
    }
    if (reachData(SEARCH_STATES) && canSend() && outputRoom() >= foundEntry[0] + 1u) {
        write(foundEntry.data(), foundEntry[0] + 1u);
        endExchange();
    }
}

void recallStep() {
    if (LinkState == 5) {
        startRecall();
        return;
    }
    if (!reachData(RECALL_STATES)) {
        return;
    }
    const UINT count = std::min<UINT>(replyPacket.dataLength(), JOB_BUFFER_SIZE);
    if (canSend() && outputRoom() >= count) {
        write(jobBuffer.data(), count);
        endExchange();
    }
}

void saveStep() {
    switch (LinkState) {
    case 5:
        showStatus(res::IDS_SAVE);
        saveLength = receivedPacket.dataLength();
        saveChecksum = receivedPacket.checksum;
        if (receivedPacket.jobOrStatus == 0) {
            receivedPacket.jobOrStatus = LOBYTE(jobstore::JobList.nextFree);
        }
        saveNumber = receivedPacket.jobOrStatus;
        if (saveNumber > MAX_JOB_NUMBER) {
            refuse(STATUS_NO_JOB);
            break;
        }
        // More than the input queue holds could never be read: the save is
        // refused before the plotter sends its data, as for a bad number.
        if (saveLength > JOB_BUFFER_SIZE) {
            refuse(STATUS_NO_JOB);
            break;
        }
        replyPacket = Packet{CMD_SAVE, saveNumber, 0, 0, 0};
        [[fallthrough]];
    case 14:
        LinkState = 14;
        if (!canSend()) {
            break;
        }
        writeReply();
        [[fallthrough]];
    case 13:
        LinkState = 13;
        if (inputCount() < saveLength) {
            break;
        }
        storeJob();
        break;
    default:
        break;
    }
}

} // namespace vx::link
