// Mode texts for BuildCommDCB: a text it reads gives settings that the driver
// accepts and applies; a text it refuses leaves the record exactly as it was.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "testing/core.h"
#include "win/comm.h"

using namespace vxfuzz;

namespace {

// Goes field by field, since a byte-wise compare would also count any padding, whose contents mean
// nothing.
bool sameRecord(const DCB& a, const DCB& b) {
    return a.Id == b.Id && a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize &&
           a.Parity == b.Parity && a.StopBits == b.StopBits && a.RlsTimeout == b.RlsTimeout &&
           a.CtsTimeout == b.CtsTimeout && a.DsrTimeout == b.DsrTimeout && a.fBinary == b.fBinary &&
           a.fRtsDisable == b.fRtsDisable && a.fParity == b.fParity &&
           a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutxDsrFlow == b.fOutxDsrFlow &&
           a.fDtrDisable == b.fDtrDisable && a.fOutX == b.fOutX && a.fInX == b.fInX;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    startOnce();
    // Installed on the first input and kept for later ones, so each run has to close the port it
    // opens.
    static auto device = platform::test::installMemoryComm("COM8:");
    const std::string text(reinterpret_cast<const char*>(data), size); // may hold zeros

    const int cid = OpenComm("COM8:", 64, 64);
    VX_CHECK(cid >= 0);
    DCB dcb;
    GetCommState(cid, &dcb);
    const DCB before = dcb;
    // c_str() is read up to the first zero, so for an input with a zero inside only the part
    // before it gets parsed.
    const int rc = BuildCommDCB(text.c_str(), &dcb);
    if (rc != 0) {
        VX_CHECK(rc == -1);
        VX_CHECK(sameRecord(dcb, before));
    } else {
        // SetCommState below is given no cid: the record's Id is what names the port, so parsing
        // must leave it alone.
        VX_CHECK(dcb.Id == before.Id);
        VX_CHECK(dcb.ByteSize >= 5 && dcb.ByteSize <= 8);
        VX_CHECK(dcb.Parity <= SPACEPARITY);
        VX_CHECK(dcb.StopBits <= TWOSTOPBITS);
        VX_CHECK(SetCommState(&dcb) == 0);
        // Asks the device itself rather than GetCommState, to show that the settings really
        // arrived there.
        const DCB applied = device->settings();
        VX_CHECK(applied.BaudRate == dcb.BaudRate && applied.ByteSize == dcb.ByteSize &&
                 applied.Parity == dcb.Parity && applied.StopBits == dcb.StopBits);
    }
    VX_CHECK(CloseComm(cid) == 0);
    return 0;
}
