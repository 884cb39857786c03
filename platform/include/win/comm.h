// The serial communications driver. Ports are named by their port text
// ("COM1:"); the Vessaro home maps each onto a host device. The driver keeps
// its own input and output queues in user space and moves bytes between the
// device and the queues whenever it is called; it never blocks.
#pragma once

#include "win/types.h"

// OpenComm errors.
constexpr int IE_BADID = -1;
constexpr int IE_OPEN = -2;
constexpr int IE_NOPEN = -3;
constexpr int IE_MEMORY = -4;
constexpr int IE_DEFAULT = -5;
constexpr int IE_HARDWARE = -10;
constexpr int IE_BYTESIZE = -11;
constexpr int IE_BAUDRATE = -12;

// Error word bits (GetCommError's result).
constexpr UINT CE_RXOVER = 0x0001;  // input queue overflow
constexpr UINT CE_OVERRUN = 0x0002; // the device lost bytes
constexpr UINT CE_RXPARITY = 0x0004;
constexpr UINT CE_FRAME = 0x0008;
constexpr UINT CE_BREAK = 0x0010;
constexpr UINT CE_TXFULL = 0x0100;
constexpr UINT CE_IOE = 0x0400; // the device failed (hang-up, EIO)
constexpr UINT CE_MODE = 0x8000;

// COMSTAT status bits. The hold bits show whenever output would wait (flow
// control on and the line low, or SETXOFF), also while nothing is queued, so
// that a caller can ask before it writes.
constexpr BYTE CSTF_CTSHOLD = 0x01; // output waits for CTS
constexpr BYTE CSTF_DSRHOLD = 0x02; // output waits for DSR
constexpr BYTE CSTF_RLSDHOLD = 0x04;
constexpr BYTE CSTF_XOFFHOLD = 0x08;
constexpr BYTE CSTF_XOFFSENT = 0x10;
constexpr BYTE CSTF_EOF = 0x20;
constexpr BYTE CSTF_TXIM = 0x40;

struct COMSTAT {
    BYTE status = 0;
    UINT cbInQue = 0;
    UINT cbOutQue = 0;
};

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

struct DCB {
    BYTE Id = 0;
    UINT BaudRate = 9600;
    BYTE ByteSize = 8;
    BYTE Parity = NOPARITY;
    BYTE StopBits = ONESTOPBIT;
    UINT RlsTimeout = 0;
    UINT CtsTimeout = 0;
    UINT DsrTimeout = 0;
    unsigned fBinary : 1 = 1;
    unsigned fRtsDisable : 1 = 0;
    unsigned fParity : 1 = 0;
    unsigned fOutxCtsFlow : 1 = 0;
    unsigned fOutxDsrFlow : 1 = 0;
    unsigned fDtrDisable : 1 = 0;
    unsigned fOutX : 1 = 0;
    unsigned fInX : 1 = 0;
};

// EscapeCommFunction codes.
constexpr int SETXOFF = 1;
constexpr int SETXON = 2;
constexpr int SETRTS = 3;
constexpr int CLRRTS = 4;
constexpr int SETDTR = 5;
constexpr int CLRDTR = 6;

// A communications device id (>= 0), or an IE_ error (< 0).
int OpenComm(const char* portText, UINT inQueueSize, UINT outQueueSize);
int CloseComm(int cid);
int GetCommState(int cid, DCB* dcb);
int SetCommState(const DCB* dcb);
// Reads a mode text such as "COM1:9600,e,8,1" into the record. 0 on
// success; a text it cannot read gives -1 and changes nothing.
int BuildCommDCB(const char* modeText, DCB* dcb);
LONG EscapeCommFunction(int cid, int function);
// Fills the record (if given), clears the line errors and gives them. A
// device that has failed (hang-up, EIO, connection lost) shows CE_IOE until
// it is closed; its output queue is dropped, so cbOutQue reads 0.
int GetCommError(int cid, COMSTAT* stat);
// Both give the count moved; a negative count on error (its magnitude is the
// count that was still moved).
int ReadComm(int cid, void* buffer, int size);
int WriteComm(int cid, const void* buffer, int size);
// Puts one byte back at the head of the input queue; 0 on success.
int UngetCommChar(int cid, char ch);
