// The end of the session: a signal asks every top-level window, tells them,
// and ends the message loop with exit code 0.
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/gui_fixture.h"

namespace {

using vxtest::GuiTest;

// Raises real signals in the test process and follows them through the message loop: each
// top-level window is asked with WM_QUERYENDSESSION, then told the outcome with WM_ENDSESSION, and
// the loop ends with code 0. A signal takes effect only when a loop next looks, so the tests raise
// it first and then pump, run GetMessage or open a modal box. A pending signal is state of the
// whole process; it has to be used up by a loop or dropped by a reset before the next case, since
// a second one on top of it is fatal.
class Session : public GuiTest {};

struct SignalCase {
    int sig;
    const char* name;
};

TEST_F(Session, ASignalQueriesThenEndsEveryTopLevelWindowThenTheLoop) {
    const SignalCase cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A signal ends the whole session, so each case starts over from a reset platform, with
        // the fixture set up again by hand.
        platform::test::reset();
        SetUp();
        const HWND main = makeWindow();
        const HWND other = makeWindow();
        SetTimer(main, 1, 20, nullptr); // the loop is busy when the signal comes
        ASSERT_EQ(raise(c.sig), 0);
        MSG msg;
        int dispatched = 0;
        while (GetMessage(&msg, 0, 0, 0)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            // The timer keeps feeding the loop, which would run forever if the signal were lost;
            // the limit turns that into a failure.
            ASSERT_LT(++dispatched, 1000);
        }
        EXPECT_EQ(msg.wParam, 0u);
        std::vector<std::pair<HWND, UINT>> got;
        for (const auto& s : seen()) {
            if (s.message == WM_QUERYENDSESSION || s.message == WM_ENDSESSION) {
                got.emplace_back(s.hwnd, s.message);
            }
        }
        // The answers of all windows are gathered before the first one is told, and both rounds go
        // in order of creation.
        const std::vector<std::pair<HWND, UINT>> expected = {{main, WM_QUERYENDSESSION},
                                                             {other, WM_QUERYENDSESSION},
                                                             {main, WM_ENDSESSION},
                                                             {other, WM_ENDSESSION}};
        EXPECT_EQ(got, expected);
        EXPECT_EQ(seenOf(WM_ENDSESSION).front().wParam, static_cast<WPARAM>(TRUE));
    }
}

TEST_F(Session, AWindowThatRefusesIsToldTheSessionDidNotEndButTheLoopStillEnds) {
    const HWND hwnd = makeWindow();
    // Zero refuses the end of the session; nullopt leaves the other messages to their usual
    // handling.
    handler() = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        return message == WM_QUERYENDSESSION ? std::optional<LRESULT>(0) : std::nullopt;
    };
    raise(SIGTERM);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        DispatchMessage(&msg);
    }
    EXPECT_EQ(msg.wParam, 0u);
    const auto ends = seenOf(WM_ENDSESSION);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].hwnd, hwnd);
    // FALSE tells the window that the session goes on, yet the loop above has already ended with
    // code 0.
    EXPECT_EQ(ends[0].wParam, static_cast<WPARAM>(FALSE));
}

TEST_F(Session, ASignalDuringAModalBoxEndsTheBoxAndTheOuterLoop) {
    const HWND hwnd = makeWindow();
    // The signal is raised from within the box, while its own loop is the one running.
    platform::test::setModalHook([](HWND) { raise(SIGTERM); });
    MessageBox(hwnd, "Error opening COM1:, Retry ? (check Trellan)", "Vessaro", MB_RETRYCANCEL);
    EXPECT_EQ(seenOf(WM_QUERYENDSESSION).size(), 1u);
    // The box must leave the quit pending for the outer loop: a value of 0 is the exit code,
    // whereas no value would mean that no quit waits.
    EXPECT_EQ(platform::test::pendingQuit(), 0);
    MSG msg;
    EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
}

TEST_F(Session, ResetForgetsASignalNobodyLookedAt) {
    raise(SIGTERM);
    platform::test::reset();
    makeWindow();
    platform::test::pumpFor(30);
    EXPECT_TRUE(seenOf(WM_QUERYENDSESSION).empty());
    EXPECT_FALSE(platform::test::pendingQuit().has_value());
}

// One signal is a request to the loop; a second one before the loop came
// round means the program is stuck, and it ends the process.
TEST_F(Session, ASecondSignalBeforeTheLoopLooksEndsTheProcess) {
    for (int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        // A child takes the signals, so that its death can be watched without ending the tests. It
        // runs no loop, so nothing uses up the first signal before the second.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < signals; ++i) {
                raise(SIGTERM);
            }
            // Reached only if the signals were survived; the odd code tells this exit from others,
            // and _exit runs none of the exit handlers inherited from the test program.
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (signals == 1) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        }
    }
    // In this process the loop still takes a single signal as a request.
    makeWindow();
    raise(SIGTERM);
    platform::test::pumpFor(30);
    EXPECT_EQ(seenOf(WM_QUERYENDSESSION).size(), 1u);
    EXPECT_EQ(platform::test::pendingQuit(), 0);
}

} // namespace
