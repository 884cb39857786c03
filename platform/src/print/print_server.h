// The CUPS server, asked whether it answers at all before the client library
// is: the library waits a minute for each of its requests to a server that
// does not answer (stopped, its host gone), several times over, and each of
// its calls holds the whole program, the plotter's line too.
#pragma once

#include <chrono>
#include <string>

namespace platform::detail {

// How long a print waits for the server's first answer.
inline constexpr std::chrono::milliseconds PRINT_SERVER_WAIT{5000};

struct PrintServerAnswer {
    bool answers = false;
    std::string server; // as the client library names it: a socket's path or HOST:PORT
    std::string why;    // when it does not answer
};

// Connects to the server the client library would use and sends it one
// request, waiting at most `wait` for the answer; the program's timers are
// served meanwhile (the plotter's line goes on), nothing else is.
PrintServerAnswer askPrintServer(std::chrono::milliseconds wait = PRINT_SERVER_WAIT);

// While it lives, the client library is pointed at no server when `setAside`
// holds: its requests, and those that Qt makes through it, fail at once
// instead of waiting for a server that does not answer.
class PrintServerSetAside {
  public:
    explicit PrintServerSetAside(bool setAside);
    ~PrintServerSetAside();
    PrintServerSetAside(const PrintServerSetAside&) = delete;
    PrintServerSetAside& operator=(const PrintServerSetAside&) = delete;

  private:
    bool setAside_ = false;
    std::string saved_;
};

// A function of the CUPS client library, opened when first needed (linked, it
// and the libraries it brings cost every start about 4 ms); null, with a log
// line, when it cannot be had.
void* cupsFunction(const char* name);
// The same as its own type: cupsCall<decltype(cupsPrintFile)>("cupsPrintFile").
template <typename Function> Function* cupsCall(const char* name) {
    return reinterpret_cast<Function*>(cupsFunction(name));
}

} // namespace platform::detail
