// Mode texts read into the port settings record.
#include <gtest/gtest.h>
#include <string>

#include "win/comm.h"

namespace {

// A record with known values, so a test can tell written fields from untouched ones. Speed 300 and
// size 6 appear in no mode text below, so a text that sets them must change them.
DCB sentinel() {
    DCB dcb;
    dcb.Id = 7;
    dcb.BaudRate = 300;
    dcb.ByteSize = 6;
    dcb.Parity = MARKPARITY;
    dcb.fParity = 1;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = 1;
    dcb.CtsTimeout = 0x1234;
    return dcb;
}

// Compares just the eight fields sentinel() fills, and adds the mode text to each failure so the
// table row can be found.
void expectSame(const DCB& a, const DCB& b, const std::string& text) {
    EXPECT_EQ(a.Id, b.Id) << text;
    EXPECT_EQ(a.BaudRate, b.BaudRate) << text;
    EXPECT_EQ(a.ByteSize, b.ByteSize) << text;
    EXPECT_EQ(a.Parity, b.Parity) << text;
    EXPECT_EQ(a.fParity, b.fParity) << text;
    EXPECT_EQ(a.StopBits, b.StopBits) << text;
    EXPECT_EQ(a.fOutxCtsFlow, b.fOutxCtsFlow) << text;
    EXPECT_EQ(a.CtsTimeout, b.CtsTimeout) << text;
}

TEST(BuildCommDCB, ReadsEachFieldOfValidModeTexts) {
    struct Case {
        const char* text;
        UINT baud;
        BYTE parity;
        BYTE bits;
        BYTE stop;
    };
    const Case cases[] = {
        {"COM1:9600,e,8,1", 9600, EVENPARITY, 8, ONESTOPBIT},
        {"COM2:9600,n,8,1", 9600, NOPARITY, 8, ONESTOPBIT},
        {"9600,o,7,2", 9600, ODDPARITY, 7, TWOSTOPBITS},
        {"com3:19200,M,8,1.5", 19200, MARKPARITY, 8, ONE5STOPBITS},
        {"COM4:2400,s,5,1", 2400, SPACEPARITY, 5, ONESTOPBIT},
        {"COM9:115200,N,8,1", 115200, NOPARITY, 8, ONESTOPBIT},
        {" COM1: 1200 , E , 7 , 1 ", 1200, EVENPARITY, 7, ONESTOPBIT},
        // The mode command's two-digit speeds.
        {"COM1:96,n,8,1", 9600, NOPARITY, 8, ONESTOPBIT},
        {"COM1:19,e,8,1", 19200, EVENPARITY, 8, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        DCB dcb = sentinel();
        ASSERT_EQ(BuildCommDCB(c.text, &dcb), 0) << c.text;
        EXPECT_EQ(dcb.BaudRate, c.baud) << c.text;
        EXPECT_EQ(dcb.Parity, c.parity) << c.text;
        // The flag starts as 1 in the sentinel, so the rows with n show that it is cleared, not
        // merely left alone.
        EXPECT_EQ(dcb.fParity, c.parity != NOPARITY ? 1u : 0u) << c.text;
        EXPECT_EQ(dcb.ByteSize, c.bits) << c.text;
        EXPECT_EQ(dcb.StopBits, c.stop) << c.text;
        // The port's id and its flow control are not the mode text's business.
        EXPECT_EQ(dcb.Id, 7) << c.text;
        EXPECT_EQ(dcb.fOutxCtsFlow, 1u) << c.text;
        EXPECT_EQ(dcb.CtsTimeout, 0x1234u) << c.text;
    }
}

TEST(BuildCommDCB, FieldsLeftOutKeepTheirValues) {
    DCB dcb = sentinel();
    // Only the speed is given: 300 becomes 4800, while mark parity, 6 bits and two stop bits stay
    // as the sentinel had them.
    ASSERT_EQ(BuildCommDCB("COM1:4800", &dcb), 0);
    EXPECT_EQ(dcb.BaudRate, 4800u);
    EXPECT_EQ(dcb.Parity, MARKPARITY);
    EXPECT_EQ(dcb.ByteSize, 6);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
}

TEST(BuildCommDCB, TextItCannotReadChangesNothing) {
    // Near misses as well as nonsense: 9601 is one off a valid speed, 99999999999 does not fit in
    // 32 bits, and sizes 4 and 9 lie just outside the 5 and 8 read above.
    const char* const garbage[] = {
        "",
        "COM1:",
        "COM1:9601,n,8,1",
        "COM1:0,n,8,1",
        "COM1:-9600,n,8,1",
        "COM1:99999999999,n,8,1",
        "COM1:9600,x,8,1",
        "COM1:9600,ne,8,1",
        "COM1:9600,,8,1",
        "COM1:9600,n,9,1",
        "COM1:9600,n,4,1",
        "COM1:9600,n,8,3",
        "COM1:9600,n,8,1,x",
        "COM1:9600n81",
        "LPT1:9600,n,8,1",
        "COM1:e,9600,8,1",
        // A valid speed followed by a bad field: nothing of it is taken.
        "COM1:1200,e,8,0",
    };
    for (const char* text : garbage) {
        // A fresh record for each text, so a field changed by one row cannot hide or cause a
        // failure in the next.
        DCB dcb = sentinel();
        EXPECT_EQ(BuildCommDCB(text, &dcb), -1) << '"' << text << '"';
        expectSame(dcb, sentinel(), text);
    }
    DCB dcb = sentinel();
    // A null text is refused with the same -1 as an unreadable one, and the record again stays
    // whole.
    EXPECT_EQ(BuildCommDCB(nullptr, &dcb), -1);
    expectSame(dcb, sentinel(), "null text");
}

} // namespace
