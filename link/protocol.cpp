// The command exchanges, one step per call, each acting on the current
// state: search (Dispatching, Search*), recall (Dispatching, Recall*) and save
// (Dispatching, Save*).
#include "link/protocol.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/file_error.h"
#include "host/log.h"
#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "link/trace.h"
#include "res/ids.h"
#include "win/comm.h"
#include "win/dos.h"
#include "win/kernel.h"
#include "win/user.h"

namespace vx::link {

namespace {

// What the file service noted of the failure just met: "PATH: REASON".
std::string lastFileFailure() {
    const platform::host::FileError& error = platform::host::lastFileError();
    return error.path + ": " + std::strerror(error.code);
}

namespace lg = platform::log;

constexpr UINT PACKET_SIZE = sizeof(Packet);
// A save whose number another program is saving waits in its step, trying
// again at every tick; after this many (some ten seconds) it is refused. A
// program holds the lock only within one step of its own, so a wait this
// long means a program stopped or a server that does not answer.
constexpr int SAVE_LOCK_TRIES = 100;

BYTE* bytesOf(Packet& packet) {
    return reinterpret_cast<BYTE*>(&packet);
}

void statusReply(BYTE status) {
    theLink.replyPacket = Packet{REPLY_STATUS, status, 0, 0, 0};
}

// Ends the exchange with a status reply, sent from the next step on.
void endWithStatusReply(BYTE status) {
    statusReply(status);
    advance(LinkEvent::StatusDue);
    statusExchangeEnded(status);
}

void write(const BYTE* bytes, UINT count) {
    const int written = WriteComm(theLink.portId, bytes, static_cast<int>(count));
    traceLine(true, bytes, written);
}

// Room left in the output queue. Bytes still held there (DSR down while
// CTS is up) would cut a block short, so a block waits until it fits.
UINT outputRoom() {
    COMSTAT stat;
    GetCommError(theLink.portId, &stat);
    return stat.cbOutQue >= JOB_BUFFER_SIZE ? 0 : JOB_BUFFER_SIZE - stat.cbOutQue;
}

void writeReply() {
    write(bytesOf(theLink.replyPacket), PACKET_SIZE);
}

// The go-ahead packet: five bytes, never examined.
bool readGoAhead() {
    if (inputCount() < PACKET_SIZE) {
        return false;
    }
    const int got = ReadComm(theLink.portId, bytesOf(theLink.receivedPacket), PACKET_SIZE);
    traceLine(false, bytesOf(theLink.receivedPacket), got);
    return true;
}

void endExchange() {
    advance(LinkEvent::DataWritten);
    theLink.restoreStatusText = true;
    statusDataSent();
}

// After its first step a search or a recall writes its reply, waits for the
// go-ahead packet and then sends its data.
struct ReplyStates {
    LinkState reply;
    LinkState goAhead;
    LinkState data;
};
constexpr ReplyStates SEARCH_STATES{.reply = LinkState::SearchReply,
                                    .goAhead = LinkState::SearchGoAhead,
                                    .data = LinkState::SearchData};
constexpr ReplyStates RECALL_STATES{.reply = LinkState::RecallReply,
                                    .goAhead = LinkState::RecallGoAhead,
                                    .data = LinkState::RecallData};

// Writes the reply or reads the go-ahead, as the state asks. True when the
// data may go out in this step: the data state, reached now or before.
bool reachData(const ReplyStates& states) {
    if (theLink.state == states.reply) {
        if (canSend()) {
            writeReply();
            advance(LinkEvent::ReplyWritten);
        }
        return false;
    }
    if (theLink.state == states.goAhead) {
        if (!readGoAhead()) {
            return false;
        }
        advance(LinkEvent::GoAheadRead);
    }
    return theLink.state == states.data;
}

// Dispatching, for a search: finds the entry and keeps its bytes, since the
// list may be rebuilt before they are sent.
void startSearch() {
    showStatus(res::IDS_SEARCH);
    int n = theLink.receivedPacket.jobOrStatus;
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
        lg::write(lg::Level::Info, "search from job %d: no job",
                  theLink.receivedPacket.jobOrStatus);
        endWithStatusReply(STATUS_NO_JOB);
        return;
    }
    const UINT count = locked->length + 1u;
    theLink.foundEntry[0] = locked->length;
    std::memcpy(theLink.foundEntry.data() + 1, locked->text, locked->length);
    GlobalUnlock(entry);

    theLink.replyPacket.kind = CMD_SEARCH;
    theLink.replyPacket.jobOrStatus = static_cast<BYTE>(n);
    theLink.replyPacket.setDataLength(static_cast<WORD>(count));
    theLink.replyPacket.checksum = checksumOf(theLink.foundEntry.data(), count);
    advance(LinkEvent::JobFound);
    // Said now: the go-ahead packet takes the place of the command.
    lg::write(lg::Level::Info, "search from job %d: job %d found",
              theLink.receivedPacket.jobOrStatus, n);
}

// Dispatching, for a recall: reads the job file into jobBuffer.
void startRecall() {
    showStatus(res::IDS_RECALL);
    const BYTE number = theLink.receivedPacket.jobOrStatus;
    if (jobstore::findByNumber(number) == 0) {
        lg::write(lg::Level::Info, "recall of job %d: no such job", number);
        endWithStatusReply(STATUS_NO_JOB);
        return;
    }
    OFSTRUCT of;
    const HFILE file = OpenFile(jobstore::jobFileName(number).data(), &of, OF_READ);
    if (file == HFILE_ERROR) {
        // A line of another file (300.vxo as job 44) without the number's own.
        if (DosEntryKind(jobstore::jobFileName(number).data()) == DOS_ENTRY_NONE) {
            lg::write(lg::Level::Info, "recall of job %d: no such job: no %s in the job folder",
                      number, jobstore::jobFileName(number).data());
            endWithStatusReply(STATUS_NO_JOB);
            return;
        }
        lg::write(lg::Level::Warn, "recall of job %d: %s cannot be opened: %s", number,
                  jobstore::jobFileName(number).data(), lastFileFailure().c_str());
        endWithStatusReply(STATUS_NO_JOB);
        return;
    }
    const UINT got = _lread(file, theLink.jobBuffer.data(), JOB_BUFFER_SIZE);
    // A file larger than a job would go out cut short under a checksum that
    // matches: the plotter could not tell.
    BYTE beyond = 0;
    const bool larger = got == JOB_BUFFER_SIZE && _lread(file, &beyond, 1) == 1;
    // At least one byte more than a job, even if the end cannot be found.
    const LONG size = larger ? std::max<LONG>(_llseek(file, 0, 2), JOB_BUFFER_SIZE + 1) : 0;
    _lclose(file);
    if (larger) {
        lg::write(lg::Level::Warn,
                  "recall of job %d: no such job: %s is %s bytes, more than a job holds (%s)",
                  number, jobstore::jobFileName(number).data(), lg::count(size).c_str(),
                  lg::count(JOB_BUFFER_SIZE).c_str());
        endWithStatusReply(STATUS_NO_JOB);
        return;
    }
    // A file that opens but cannot be read holds no job to send.
    if (got == static_cast<UINT>(HFILE_ERROR) || got > JOB_BUFFER_SIZE) {
        lg::write(lg::Level::Warn, "recall of job %d: %s cannot be read: %s", number,
                  jobstore::jobFileName(number).data(), lastFileFailure().c_str());
        endWithStatusReply(STATUS_NO_JOB);
        return;
    }
    theLink.replyPacket.kind = CMD_RECALL;
    theLink.replyPacket.jobOrStatus = number;
    theLink.replyPacket.setDataLength(static_cast<WORD>(got));
    theLink.replyPacket.checksum = checksumOf(theLink.jobBuffer.data(), got);
    advance(LinkEvent::JobFileRead);
}

// Writes the received job. While another program holds the number's lock
// the state stays, and the next step tries again.
void writeJob() {
    jobstore::SaveOptions options;
    options.keepHistory = true;
    options.replace =
        theLink.saveWithoutNumber ? jobstore::Replace::Never : jobstore::Replace::Allowed;
    const jobstore::SaveResult result = jobstore::writeJobFile(
        theLink.saveNumber, theLink.jobBuffer.data(), theLink.saveLength, options);
    if (result.outcome == jobstore::SaveOutcome::Busy && theLink.saveLockWaits < SAVE_LOCK_TRIES) {
        if (theLink.saveLockWaits++ == 0) {
            lg::write(lg::Level::Info, "save of job %d waits: another program is saving it",
                      theLink.saveNumber);
        }
        return;
    }
    theLink.saveLockWaits = 0;
    if (result.outcome == jobstore::SaveOutcome::Busy) {
        lg::write(lg::Level::Warn,
                  "save of job %d failed: another program has held its lock for %d tries (%s)",
                  theLink.saveNumber, SAVE_LOCK_TRIES, result.fault.path.c_str());
        endWithStatusReply(STATUS_CREATE_FAILED);
        return;
    }
    if (!result) {
        lg::write(lg::Level::Warn, "save of job %d failed: %s", theLink.saveNumber,
                  result.fault.text().c_str());
        endWithStatusReply(STATUS_CREATE_FAILED);
        return;
    }
    jobstore::removeJob(theLink.saveNumber);
    jobstore::addEntry(jobstore::jobFileName(theLink.saveNumber).data(),
                       jobstore::EntryKind::JobFile);
    jobstore::updateNextFree();
    if (theLink.host.jobStored) {
        theLink.host.jobStored();
    }
    // An empty job, or one without a whole title, is stored as sent and drops
    // out of the list: a plotter empties a job that way.
    const char* shown = jobstore::listable(theLink.jobBuffer.data(), theLink.saveLength)
                            ? ""
                            : " (no whole title: not listed)";
    // The job file is replaced and served; only its lasting, or the keeping
    // of the version it replaced, is in doubt. Refusing now would report as
    // not stored a save that replaced it.
    std::string doubts;
    if (result.fault) {
        doubts = ", but it may not last a power cut: " + result.fault.text();
    }
    if (!result.historyMissed.empty()) {
        doubts += (doubts.empty() ? ", but" : "; and") +
                  std::string(" the version it replaced is not kept: ") + result.historyMissed;
    }
    if (!doubts.empty()) {
        lg::write(lg::Level::Warn, "job %d saved, %s bytes%s%s", theLink.saveNumber,
                  lg::count(theLink.saveLength).c_str(), shown, doubts.c_str());
    } else {
        lg::write(lg::Level::Info, "job %d saved, %s bytes%s", theLink.saveNumber,
                  lg::count(theLink.saveLength).c_str(), shown);
    }
    endWithStatusReply(STATUS_OK);
}

// SaveData once all announced bytes are waiting: check and store them.
void storeJob() {
    int got = 0;
    if (theLink.saveLength > 0) {
        got = ReadComm(theLink.portId, theLink.jobBuffer.data(), theLink.saveLength);
        traceLine(false, theLink.jobBuffer.data(), got);
        flushTrace(); // no answer in this step: the line goes before the store
    }
    const BYTE sum = checksumOf(theLink.jobBuffer.data(), theLink.saveLength);
    jobstore::fixUpTitle(theLink.jobBuffer.data(), theLink.saveNumber);
    if (got != theLink.saveLength || sum != theLink.saveChecksum) {
        lg::write(lg::Level::Warn, "save of job %d refused: checksum %u, announced %u",
                  theLink.saveNumber, sum, theLink.saveChecksum);
        endWithStatusReply(STATUS_BAD_CHECKSUM);
        return;
    }
    // With the list full and no line of the number to replace, the job
    // would be acknowledged and then not found: refused, nothing written.
    if (!jobstore::roomFor(theLink.saveNumber)) {
        lg::write(lg::Level::Warn, "save of job %d refused: the job list is full",
                  theLink.saveNumber);
        endWithStatusReply(STATUS_CREATE_FAILED);
        return;
    }
    writeJob();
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
    switch (theLink.receivedPacket.kind) {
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
        lg::write(lg::Level::Debug, "command 3 acknowledged");
        theLink.replyPacket.jobOrStatus = STATUS_OK;
        advance(LinkEvent::StatusDue);
        sendStatusReply();
        break;
    default:
        lg::write(lg::Level::Info, "command %u refused: no such command",
                  theLink.receivedPacket.kind);
        advance(LinkEvent::StatusDue);
        statusExchangeEnded(STATUS_BAD_COMMAND);
        sendStatusReply();
        break;
    }
}

void searchStep() {
    if (theLink.state == LinkState::Dispatching) {
        startSearch();
        return;
    }
    if (reachData(SEARCH_STATES) && canSend() && outputRoom() >= theLink.foundEntry[0] + 1u) {
        write(theLink.foundEntry.data(), theLink.foundEntry[0] + 1u);
        endExchange();
    }
}

void recallStep() {
    if (theLink.state == LinkState::Dispatching) {
        startRecall();
        return;
    }
    if (!reachData(RECALL_STATES)) {
        return;
    }
    const UINT count = std::min<UINT>(theLink.replyPacket.dataLength(), JOB_BUFFER_SIZE);
    if (canSend() && outputRoom() >= count) {
        write(theLink.jobBuffer.data(), count);
        theLink.recallBytes = count;
        lg::write(lg::Level::Info, "job %d recalled, %s bytes", theLink.replyPacket.jobOrStatus,
                  lg::count(count).c_str());
        endExchange();
    }
}

void saveStep() {
    if (theLink.state == LinkState::Dispatching) {
        showStatus(res::IDS_SAVE);
        theLink.saveLockWaits = 0;
        theLink.saveLength = theLink.receivedPacket.dataLength();
        theLink.saveChecksum = theLink.receivedPacket.checksum;
        theLink.saveWithoutNumber = theLink.receivedPacket.jobOrStatus == 0;
        if (theLink.saveWithoutNumber) {
            theLink.receivedPacket.jobOrStatus =
                static_cast<BYTE>(std::min(jobstore::freeJobNumber(), 255));
        }
        theLink.saveNumber = theLink.receivedPacket.jobOrStatus;
        if (theLink.saveNumber > MAX_JOB_NUMBER) {
            lg::write(lg::Level::Info, "save refused: job %d, at most %d", theLink.saveNumber,
                      MAX_JOB_NUMBER);
            endWithStatusReply(STATUS_NO_JOB);
            return;
        }
        // More than the input queue holds could never be read: the save is
        // refused before the plotter sends its data, as for a bad number.
        if (theLink.saveLength > JOB_BUFFER_SIZE) {
            lg::write(lg::Level::Info, "save refused: %s bytes announced, at most %s",
                      lg::count(theLink.saveLength).c_str(), lg::count(JOB_BUFFER_SIZE).c_str());
            endWithStatusReply(STATUS_NO_JOB);
            return;
        }
        theLink.replyPacket = Packet{CMD_SAVE, theLink.saveNumber, 0, 0, 0};
        advance(LinkEvent::SaveAccepted);
    }
    // The save reply goes out in the step that reads the command if the port
    // may send, and the data is taken in at the step its last byte is there.
    if (theLink.state == LinkState::SaveReply) {
        if (!canSend()) {
            return;
        }
        writeReply();
        advance(LinkEvent::ReplyWritten);
    }
    if (theLink.state == LinkState::SaveData && theLink.saveLockWaits > 0) {
        writeJob();
        return;
    }
    if (theLink.state == LinkState::SaveData && inputCount() >= theLink.saveLength) {
        storeJob();
    }
}

} // namespace vx::link
