/*
 * Runs a small Telnet server on a thread of its own, taking one client at a time. Each client is
 * first sent DO or DONT for option 44; serve then picks subnegotiations out of the byte stream
 * and, unless the port refuses, answers each with its command plus 100 and a value. The destructor
 * ends both loops through done_, which they test between short polls.
 */
#include "support/com_port_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/ser2net.h"

namespace vxtest {

namespace {
constexpr unsigned char IAC = 255, SB = 250, SE = 240, DO = 253, DONT = 254, COM_PORT = 44;
constexpr unsigned char SET_DATASIZE = 2, SET_PARITY = 3, ANSWER = 100, NO_PARITY = 1;
} // namespace

ComPortServer::ComPortServer(Port port) : kind_(port) {
    listener_ = loopbackListener(&port_);
    thread_ = std::thread([this] {
        // One client after the other, each until it goes or the server ends.
        while (!done_) {
            pollfd p{listener_, POLLIN, 0};
            // The 20 ms limit lets done_ be noticed while no client comes; a bare accept would
            // block the join in the destructor.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd >= 0) {
                serve(fd);
                ::close(fd);
            }
        }
    });
}

ComPortServer::~ComPortServer() {
    done_ = true;
    // The thread still polls listener_ until it is joined, so the close comes after.
    thread_.join();
    ::close(listener_);
}

std::string ComPortServer::url() const {
    return "rfc2217://127.0.0.1:" + std::to_string(port_);
}

void ComPortServer::serve(int fd) const {
    const unsigned char offer[] = {IAC, kind_ == Port::Refuses ? DONT : DO, COM_PORT};
    ::send(fd, offer, sizeof offer, MSG_NOSIGNAL);
    std::vector<unsigned char> sub;
    bool inSub = false;
    // Kept across reads with sub and inSub, so a sequence split between two chunks is still
    // recognised.
    unsigned char last = 0;
    while (!done_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        unsigned char chunk[256];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char b = chunk[i];
            if (!inSub && last == IAC && b == SB) {
                inSub = true;
                sub.clear();
            } else if (inSub && last == IAC && b == SE) {
                inSub = false;
                sub.pop_back(); // the IAC before SE
                if (sub.size() >= 3 && sub[0] == COM_PORT && kind_ != Port::Refuses) {
                    // RFC 2217: the answer carries the value now set.
                    std::vector<unsigned char> reply = {
                        IAC, SB, COM_PORT, static_cast<unsigned char>(sub[1] + ANSWER)};
                    // Asked 44 2 8, SetsAsAsked answers 44 102 8 and SetsItsOwn 44 102 7.
                    reply.insert(reply.end(), sub.begin() + 2, sub.end());
                    if (kind_ == Port::SetsItsOwn && sub[1] == SET_DATASIZE) {
                        reply.back() = 7;
                    } else if (kind_ == Port::SetsItsOwn && sub[1] == SET_PARITY) {
                        reply.back() = NO_PARITY;
                    }
                    reply.insert(reply.end(), {IAC, SE});
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            } else if (inSub) {
                sub.push_back(b);
            }
            // The second of two IACs is data and must not start a command. Both stay in sub, so an
            // echoed 255 goes back still doubled.
            last = (last == IAC && b == IAC) ? 0 : b;
        }
    }
}

} // namespace vxtest
