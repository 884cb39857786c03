#include "uart.h"

#include <algorithm>
#include <poll.h>

namespace platform::comm {

std::chrono::microseconds frameTime(const DCB& dcb) {
    // In half bits, for one and a half stop bits.
    long halfBits = 2 + 2L * dcb.ByteSize + (dcb.Parity != NOPARITY ? 2 : 0);
    halfBits += dcb.StopBits == ONESTOPBIT ? 2 : dcb.StopBits == ONE5STOPBITS ? 3 : 4;
    const long baud = std::max<long>(dcb.BaudRate, 1);
    return std::chrono::microseconds((halfBits * 500000 + baud - 1) / baud);
}

bool UartBackend::paced(const DCB& dcb) const {
    return hasModemLines() && (dcb.fOutxCtsFlow != 0 || dcb.fOutxDsrFlow != 0);
}

std::size_t UartBackend::sendBudget(const DCB& dcb) {
    if (!paced(dcb)) {
        return SIZE_MAX;
    }
    const std::size_t held = pendingOutput();
    return held >= UART_HELD_MAX ? 0 : UART_HELD_MAX - held;
}

WriterWait UartBackend::roomWait(const DCB& dcb) {
    const std::size_t held = pendingOutput();
    if (paced(dcb)) {
        // Polling for room would return at once: the kernel has plenty.
        const std::size_t frames = held > UART_TOP_UP_AT ? held - UART_TOP_UP_AT : 1;
        return {-1, 0, frameTime(dcb) * static_cast<long>(frames)};
    }
    if (descriptor() >= 0) {
        return {descriptor(), POLLOUT, std::chrono::microseconds(-1)};
    }
    return {-1, 0, frameTime(dcb) * static_cast<long>(std::max<std::size_t>(held / 2, 1))};
}

} // namespace platform::comm
