/*
 * Paces the output handed to the kernel: sendBudget limits how many bytes may go now, and roomWait
 * says what to wait for before trying again. Both go by pendingOutput and paced, and frameTime
 * supplies the length of the timed waits.
 */
#include "uart.h"

#include "host/host.h"

#include <algorithm>
#include <poll.h>

namespace platform::comm {

namespace {

std::chrono::microseconds framesTime(const DCB& dcb, std::size_t frames) {
    // Rounded up, so that the wait is not shorter than the frames.
    return std::chrono::ceil<std::chrono::microseconds>(platform::frameTime(dcb) *
                                                        static_cast<long>(frames));
}

} // namespace

bool UartBackend::paced(const DCB& dcb) const {
    return hasModemLines() && (dcb.fOutxCtsFlow != 0 || dcb.fOutxDsrFlow != 0);
}

std::size_t UartBackend::sendBudget(const DCB& dcb) {
    if (!paced(dcb)) {
        return SIZE_MAX;
    }
    const std::size_t held = pendingOutput();
    // With 5 bytes held, 7 more may go.
    return held >= UART_HELD_MAX ? 0 : UART_HELD_MAX - held;
}

WriterWait UartBackend::roomWait(const DCB& dcb) {
    const std::size_t held = pendingOutput();
    if (paced(dcb)) {
        // Polling for room would return at once: the kernel has plenty.
        const std::size_t frames = held > UART_TOP_UP_AT ? held - UART_TOP_UP_AT : 1;
        // From 12 bytes held this waits 8 frames, down to UART_TOP_UP_AT.
        return {-1, 0, framesTime(dcb, frames)};
    }
    if (descriptor() >= 0) {
        return {descriptor(), POLLOUT, std::chrono::microseconds(-1)};
    }
    return {-1, 0, framesTime(dcb, std::max<std::size_t>(held / 2, 1))};
}

} // namespace platform::comm

std::chrono::nanoseconds platform::frameTime(const DCB& dcb) {
    // In half bits, for one and a half stop bits.
    long long halfBits = 2 + 2LL * dcb.ByteSize + (dcb.Parity != NOPARITY ? 2 : 0);
    // Eight data bits, no parity and one stop bit make 2 + 16 + 2 = 20 half bits, about 1.04 ms at
    // 9600 baud.
    halfBits += dcb.StopBits == ONESTOPBIT ? 2 : dcb.StopBits == ONE5STOPBITS ? 3 : 4;
    // Avoids dividing by a zero rate.
    const long long baud = std::max<long long>(dcb.BaudRate, 1);
    return std::chrono::nanoseconds(halfBits * 500'000'000LL / baud);
}
