// A host serial device over termios. This file exists to keep the kernel's
// tty declarations (termios, modem-control ioctls, the UART error counters)
// out of the rest of the driver.
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "backend.h"
#include "host/log.h"
#include "uart.h"

namespace platform::comm {
namespace {

struct Speed {
    UINT baud;
    speed_t code;
};

constexpr Speed SPEEDS[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool speedCode(UINT baud, speed_t* code) {
    for (const Speed& s : SPEEDS) {
        if (s.baud == baud) {
            *code = s.code;
            return true;
        }
    }
    return false;
}

UINT baudOf(speed_t code) {
    for (const Speed& s : SPEEDS) {
        if (s.code == code) {
            return s.baud;
        }
    }
    return 9600;
}

// Reads the record's line settings from termios.
DCB dcbOf(const termios& t) {
    DCB dcb;
    dcb.BaudRate = baudOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    if ((t.c_cflag & PARENB) == 0) {
        dcb.Parity = NOPARITY;
    } else if ((t.c_cflag & CMSPAR) != 0) {
        dcb.Parity = (t.c_cflag & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
    } else {
        dcb.Parity = (t.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
    }
    dcb.fParity = dcb.Parity != NOPARITY ? 1 : 0;
    dcb.StopBits = (t.c_cflag & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
    return dcb;
}

// Raw bytes both ways: no echo, no CR or NL translation, XON/XOFF are data,
// BREAK and parity marks do not turn into bytes, and the modem inputs do not
// hang the line up. CRTSCTS stays off: the kernel would then drive RTS itself
// by the room in its input buffer, and RTS is the program's own (it frames
// the device-select block and tells the plotter whom it talks to). Output
// flow control is the driver's: UartBackend keeps the kernel nearly empty.
void makeRaw(termios* t) {
    cfmakeraw(t);
    t->c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    t->c_iflag |= IGNBRK;
    t->c_cflag &= ~(CRTSCTS | HUPCL);
    t->c_cflag |= CLOCAL | CREAD;
    // With VMIN 0 a read without data would give 0, which must mean hang-up.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

class TermiosBackend final : public UartBackend {
  public:
    TermiosBackend(int fd, const termios& original, bool hasModemLines)
        : fd_(fd), original_(original), hasModemLines_(hasModemLines) {
        readCounters(&counters_);
    }

    ~TermiosBackend() override {
        // The device may be gone; every call here may fail harmlessly.
        ::tcsetattr(fd_, TCSANOW, &original_);
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }

    IoResult receive(std::span<BYTE> into) override {
        IoResult result = readAvailable(fd_, into);
        if (!result.failed && hungUp()) {
            result.failed = true;
        }
        return result;
    }

    IoResult send(std::span<const BYTE> bytes) override {
        IoResult result = writeAvailable(fd_, bytes);
        if (!result.failed && result.count < bytes.size() && hungUp()) {
            result.failed = true;
        }
        return result;
    }

    std::size_t pendingOutput() override {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) {
            return 0;
        }
        return static_cast<std::size_t>(queued);
    }

    bool apply(const DCB& dcb) override {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) {
            return false;
        }
        speed_t code;
        if (!speedCode(dcb.BaudRate, &code)) {
            return false;
        }
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= SIZES[dcb.ByteSize - 5];
        switch (dcb.Parity) {
        case ODDPARITY:
            t.c_cflag |= PARENB | PARODD;
            break;
        case EVENPARITY:
            t.c_cflag |= PARENB;
            break;
        case MARKPARITY:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case SPACEPARITY:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
        }
        if (dcb.StopBits != ONESTOPBIT) {
            t.c_cflag |= CSTOPB;
        }
        if (setAttributes(t)) {
            return true;
        }
        if (hasModemLines_) {
            return false;
        }
        // A pseudo-terminal carries 8 bits and no parity whatever it is told,
        // and the C library reports the difference as a failure.
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR);
        t.c_cflag |= CS8;
        return setAttributes(t);
    }

    void setRts(bool raised) override { setLine(TIOCM_RTS, raised); }
    void setDtr(bool raised) override { setLine(TIOCM_DTR, raised); }

    ModemInputs modemInputs() override {
        int bits = 0;
        if (!hasModemLines_ || ::ioctl(fd_, TIOCMGET, &bits) != 0) {
            return {};
        }
        return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0};
    }

    UINT takeLineErrors() override {
        serial_icounter_struct now{};
        if (!countersValid_ || !readCounters(&now)) {
            return 0;
        }
        UINT errors = 0;
        if (now.parity != counters_.parity) {
            errors |= CE_RXPARITY;
        }
        if (now.frame != counters_.frame) {
            errors |= CE_FRAME;
        }
        if (now.overrun != counters_.overrun || now.buf_overrun != counters_.buf_overrun) {
            errors |= CE_OVERRUN;
        }
        if (now.brk != counters_.brk) {
            errors |= CE_BREAK;
        }
        counters_ = now;
        return errors;
    }

  protected:
    bool hasModemLines() const override { return hasModemLines_; }
    int descriptor() const override { return fd_; }

  private:
    bool setAttributes(const termios& t) {
        int rc;
        do {
            rc = ::tcsetattr(fd_, TCSANOW, &t);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    }

    bool hungUp() const {
        pollfd p{fd_, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0) {
            return false;
        }
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void setLine(int bit, bool raised) {
        // A pseudo-terminal has no modem lines: the request is accepted and ignored.
        if (hasModemLines_) {
            ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bit);
        }
    }

    bool readCounters(serial_icounter_struct* into) {
        countersValid_ = ::ioctl(fd_, TIOCGICOUNT, into) == 0;
        return countersValid_;
    }

    int fd_;
    termios original_;
    bool hasModemLines_;
    bool countersValid_ = false;
    serial_icounter_struct counters_{};
};

int openDevice(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

Opened openTermios(const std::string& path) {
    Opened opened;
    const int fd = openDevice(path);
    if (fd < 0) {
        opened.error = openErrorFromErrno(errno);
        opened.reason = log::errorText(errno);
        return opened;
    }
    auto fail = [&](int error, std::string reason) {
        ::close(fd);
        opened.error = error;
        opened.reason = std::move(reason);
        return std::move(opened);
    };
    // The flock keeps out programs that honour it (and this process, which
    // TIOCEXCL does not stop); TIOCEXCL keeps out the rest, root excepted.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        return fail(openErrorFromErrno(errno), log::errorText(error));
    }
    termios original{};
    if (::tcgetattr(fd, &original) != 0) {
        return fail(IE_HARDWARE, "not a serial device");
    }
    ::ioctl(fd, TIOCEXCL);
    termios raw = original;
    makeRaw(&raw);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        const int error = errno;
        ::tcsetattr(fd, TCSANOW, &original);
        ::ioctl(fd, TIOCNXCL);
        return fail(openErrorFromErrno(error), log::errorText(error));
    }
    ::tcflush(fd, TCIOFLUSH);
    int bits = 0;
    const bool hasModemLines = ::ioctl(fd, TIOCMGET, &bits) == 0;
    opened.initial = dcbOf(raw);
    opened.backend = std::make_unique<TermiosBackend>(fd, original, hasModemLines);
    return opened;
}

} // namespace platform::comm
