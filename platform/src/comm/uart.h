// A serial port behind a host UART driver. The kernel sends whatever it has
// been handed, whatever CTS and DSR do, since its own flow control stays off
// (termios_device.cpp says why). So while output flow control is on, only a
// few bytes are handed over at a time, about what a 16550's FIFO held, and
// topped up by the driver's writer before they run out: a drop of CTS or DSR
// then stops the line within those few bytes, and the line never idles while
// output waits.
#pragma once

#include <chrono>
#include <cstddef>

#include "backend.h"

namespace platform::comm {

// The most the kernel holds while output flow control is on; one more byte
// may be in the transmitter when a line drops.
constexpr std::size_t UART_HELD_MAX = 12;
// The writer tops up when the kernel is down to this: a few frames' time to
// spare for the writer's wake-up.
constexpr std::size_t UART_TOP_UP_AT = 4;

class UartBackend : public Backend {
  public:
    std::size_t sendBudget(const DCB& dcb) final;
    WriterWait roomWait(const DCB& dcb) final;

  protected:
    // A pseudo-terminal has none: nothing holds its output.
    virtual bool hasModemLines() const = 0;
    // Polls writable once the kernel takes more; -1 where there is none.
    virtual int descriptor() const = 0;

  private:
    bool paced(const DCB& dcb) const;
};

} // namespace platform::comm
