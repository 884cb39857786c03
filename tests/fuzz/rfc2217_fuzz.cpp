// What an RFC 2217 server sends, to the client of network ports: a stream of
// escaped data, negotiations, subnegotiations and commands, with raw bytes
// among them, while the client sends data and settings and its socket takes
// some, little or nothing. What the client keeps stays within its bound
// (or the session breaks, as a lost connection does), and the data comes out
// exactly as the server meant it until the first raw bytes.
#include "fuzz_support.h"
#include "testing/core.h"
#include "win/comm.h"

using namespace vxfuzz;

namespace {

constexpr BYTE IAC = 255;
constexpr BYTE SB = 250;
constexpr BYTE SE = 240;

void escaped(const Bytes& bytes, Bytes* into) {
    for (const BYTE b : bytes) {
        into->push_back(b);
        if (b == IAC) {
            into->push_back(IAC);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    startOnce();
    Reader in(data, size);
    auto client = platform::test::makeRfc2217Client();
    Bytes stream;   // sent by the server, not yet taken in
    Bytes expected; // the data the server meant, while it can be told
    Bytes got;
    bool exact = true;
    bool broken = false;
    while (!in.empty() && !broken) {
        const BYTE op = in.byte();
        switch (op % 8) {
        case 0:
            if (exact) {
                const Bytes d = in.bytes(in.byte() % 64);
                expected.insert(expected.end(), d.begin(), d.end());
                escaped(d, &stream);
            }
            break;
        case 1: // WILL, WONT, DO or DONT
            stream.insert(stream.end(), {IAC, static_cast<BYTE>(251 + in.byte() % 4), in.byte()});
            break;
        case 2: { // a subnegotiation, mostly of the Com Port option
            Bytes body{(in.byte() & 1) != 0 ? BYTE{44} : in.byte()};
            const Bytes more = in.bytes(in.byte() % 80);
            body.insert(body.end(), more.begin(), more.end());
            stream.insert(stream.end(), {IAC, SB});
            escaped(body, &stream);
            stream.insert(stream.end(), {IAC, SE});
            break;
        }
        case 3: { // anything; from here on the data cannot be told apart
            const Bytes raw = in.bytes(in.byte() % 32);
            exact = exact && raw.empty();
            stream.insert(stream.end(), raw.begin(), raw.end());
            break;
        }
        case 4: // the same negotiation many times: an amplification
            for (int i = in.byte() % 128 + 1; i > 0; --i) {
                stream.insert(stream.end(), {IAC, static_cast<BYTE>(251 + op / 8 % 4), 1});
            }
            break;
        case 5:
            client->sendData(in.bytes(in.byte() * 4u));
            break;
        case 6:
            client->drain(in.byte() * 64u);
            break;
        case 7: {
            const BYTE what = in.byte();
            if (what < 200) {
                DCB dcb;
                dcb.BaudRate = 300u * (1u + in.byte() % 64);
                dcb.ByteSize = static_cast<BYTE>(5 + what % 4);
                dcb.Parity = static_cast<BYTE>(what / 4 % 5);
                dcb.StopBits = static_cast<BYTE>(what / 20 % 3);
                dcb.fOutxCtsFlow = what / 60 % 2;
                dcb.fOutxDsrFlow = what / 120 % 2;
                client->apply(dcb);
            } else if (what < 228) {
                client->setRts((what & 1) != 0);
            } else {
                client->setDtr((what & 1) != 0);
            }
            break;
        }
        }
        // The socket is read as far as the client takes; its data is taken
        // as the driver takes it.
        while (!stream.empty() && !broken) {
            const std::size_t n = std::min(stream.size(), client->room());
            if (n == 0) {
                break;
            }
            broken = !client->fromServer(std::span(stream).first(n));
            stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            const Bytes more = client->takeData();
            got.insert(got.end(), more.begin(), more.end());
        }
        VX_CHECK(client->buffered() <= client->bufferLimit());
        if (broken) {
            VX_CHECK(client->room() == 0);
        }
        if (exact && !broken) {
            VX_CHECK(got.size() <= expected.size());
            VX_CHECK(std::equal(got.begin(), got.end(), expected.begin()));
        }
    }
    if (exact && !broken && stream.empty()) {
        VX_CHECK(got == expected);
    }
    return 0;
}
