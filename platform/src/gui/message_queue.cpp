// The message queue of the application's one thread. Messages are taken in
// this order: posted messages (input included), the quit message, due
// timers, and last paint requests. Waiting happens inside Qt's event loop,
// woken only by the window system, a posted message or the earliest timer,
// so an idle program does not run at all.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <deque>

#include "dos/folder_watch.h"
#include "embed/embedding.h"
#include "gui_internal.h"

namespace platform::detail {

// Feeds a Win32-style message loop from Qt's event loop. Qt's handlers post into a deque, while
// quit, timers and painting are kept as state and become messages only when take finds nothing
// earlier to give. GetMessage and modal dialogs go through waitMessage, which alternates between
// such a look and a sleep inside Qt; PeekMessage looks once and returns. The state is shared
// without locks, so all of it belongs to the one GUI thread. Anything that adds work must call
// wakeQueue, or a sleeping loop will not notice it.
ModalHook modalHook;

namespace {

// The key details travel beside the message because MSG has no field for them; take moves them to
// lastKey when the message is handed out.
struct Queued {
    MSG msg;
    KeyInfo key;
};

std::deque<Queued> posted;
// Kept apart from the deque so that messages posted after the quit request still come out before
// it.
std::optional<int> quitCode;
KeyInfo lastKey;
bool active = false;
// What the window system last said, not yet told to the program. The flag above is what the
// program has been told.
std::optional<bool> reportedActive;
bool matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (hwnd != 0 && m.hwnd != hwnd) {
        // A filter on a window also lets through messages of the controls it directly owns, but
        // not those of controls owned by another window in between.
        const Window* w = findWindow(m.hwnd);
        if (w == nullptr || w->kind != WindowKind::Control || w->owner != hwnd) {
            return false;
        }
    }
    // Both bounds 0 means no filter; otherwise both ends are included.
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return m.message >= filterMin && m.message <= filterMax;
}

void applyReportedActivation() {
    if (reportedActive.has_value()) {
        const bool now = *reportedActive;
        reportedActive.reset();
        // Only the net change counts. If the program is active and loses and regains the focus
        // between two looks, the last report equals the known state and no window hears of it.
        if (now != active) {
            active = now;
            for (HWND hwnd : allWindows()) {
                const Window* w = findWindow(hwnd);
                if (w != nullptr && w->kind != WindowKind::Control) {
                    postMessage(hwnd, WM_ACTIVATEAPP, now ? TRUE : FALSE, 0);
                }
            }
        }
    }
}

// One look at everything that may give a message; no waiting.
bool take(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
    // These steps run before the search because they can post messages, such as WM_ACTIVATEAPP,
    // which this same look may then hand out.
    if (takeSessionEndRequest()) {
        runSessionEnd();
    }
    applyReportedActivation();
    flushMenuBars();
    for (auto it = posted.begin(); it != posted.end(); ++it) {
        if (matches(it->msg, hwnd, filterMin, filterMax)) {
            *msg = it->msg;
            // The range also spans WM_CHAR, so taking one replaces lastKey as well. A look that
            // leaves the message in the queue sets it too.
            if (msg->message >= WM_KEYDOWN && msg->message <= WM_SYSKEYUP) {
                lastKey = it->key;
            }
            if (remove) {
                posted.erase(it);
            }
            return true;
        }
    }
    // Given only to a caller that asks for every window. The message range is not tested, so a
    // narrow filter does not hold the quit back.
    if (quitCode.has_value() && hwnd == 0) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(*quitCode);
        msg->time = GetTickCount();
        if (remove) {
            quitCode.reset();
        }
        return true;
    }
    // The range is tested before the timers are asked, so a look that does not want WM_TIMER uses
    // up no due timer.
    const bool wantsTimer =
        (filterMin == 0 && filterMax == 0) || (WM_TIMER >= filterMin && WM_TIMER <= filterMax);
    if (wantsTimer) {
        if (const auto due = takeDueTimer(hwnd, remove)) {
            *msg = MSG{};
            msg->hwnd = due->hwnd;
            msg->message = WM_TIMER;
            msg->wParam = due->id;
            // The timer's callback travels in lParam, where DispatchMessage finds it; 0 means the
            // window gets the message itself.
            msg->lParam = reinterpret_cast<LPARAM>(due->proc);
            msg->time = GetTickCount();
            return true;
        }
    }
    const bool wantsPaint =
        (filterMin == 0 && filterMax == 0) || (WM_PAINT >= filterMin && WM_PAINT <= filterMax);
    if (wantsPaint) {
        // Nothing is removed here, whatever the caller asked: the message is made from the
        // window's state at each look.
        if (const HWND dirty = windowNeedingPaint(hwnd); dirty != 0) {
            *msg = MSG{};
            msg->hwnd = dirty;
            msg->message = WM_PAINT;
            msg->time = GetTickCount();
            return true;
        }
    }
    return false;
}

// Wakes the event loop at a timer's due time to the microsecond: Qt's own
// timers count whole milliseconds and may come one late, which a fixed grid
// of link steps cannot afford, and waking early to sleep the rest costs a
// second pass of the event loop at every tick. One kernel timer, armed only
// when the due time changes, costs one poll wake-up per tick.
class PreciseWake {
  public:
    // If the kernel gives no timer descriptor, a Qt timer with whole milliseconds takes over. Both
    // are children of the application object, which must therefore exist before the first wait.
    PreciseWake() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (fd_ >= 0) {
            notifier_ =
                new QSocketNotifier(fd_, QSocketNotifier::Read, QCoreApplication::instance());
            QObject::connect(notifier_, &QSocketNotifier::activated, [this] { drain(); });
        } else {
            fallback_ = new QTimer(QCoreApplication::instance());
            fallback_->setSingleShot(true);
            fallback_->setTimerType(Qt::PreciseTimer);
            QObject::connect(fallback_, &QTimer::timeout, [this] { armed_.reset(); });
        }
    }

    void arm(Clock::time_point wake) {
        // Most waits ask again for the time already set; returning here saves the system call.
        if (armed_ == wake) {
            return;
        }
        armed_ = wake;
        if (fd_ < 0) {
            // Rounded up: a tick is never taken before it is due.
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(wake - Clock::now()).count();
            // 1500 us gives (1500 + 999) / 1000 = 2 ms, and a time 5000 us past gives -4, raised
            // to 0 so that it fires at once. The upper bound keeps the value within an int.
            fallback_->start(
                static_cast<int>(std::clamp<long long>((us + 999) / 1000, 0, 1 << 30)));
            return;
        }
        // The time is absolute, so Clock must count from the same zero as CLOCK_MONOTONIC. It is
        // held to at least one tick because an all-zero value would disarm the timer instead of
        // firing it.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::max(wake.time_since_epoch(), Clock::duration(1)))
                            .count();
        itimerspec when{};
        // The kernel wants the nanosecond part below one second: 1,500,000,000 ns becomes 1 s and
        // 500,000,000 ns.
        when.it_value.tv_sec = static_cast<std::time_t>(ns / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
    }

    void disarm() {
        if (!armed_) {
            return;
        }
        armed_.reset();
        if (fd_ < 0) {
            fallback_->stop();
            return;
        }
        // A zero expiry time stops a timerfd.
        const itimerspec never{};
        ::timerfd_settime(fd_, 0, &never, nullptr);
    }

  private:
    // An expiry read clears the descriptor's readiness; the timer is spent.
    void drain() {
        // Without the read the descriptor would stay readable and wake the loop again and again.
        // If the timer was set anew in the meantime the read finds nothing, and armed_ rightly
        // keeps the new time.
        std::uint64_t expiries = 0;
        if (::read(fd_, &expiries, sizeof expiries) == sizeof expiries) {
            armed_.reset();
        }
    }

    int fd_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* fallback_ = nullptr;
    std::optional<Clock::time_point> armed_;
};

PreciseWake& preciseWake() {
    // Made at first use, when the application object exists, and never deleted, so no destructor
    // runs after Qt has gone.
    static PreciseWake* wake = new PreciseWake;
    return *wake;
}

} // namespace

// Does not check the window, unlike PostMessage. A message whose window dies while it is queued is
// dropped by DispatchMessage.
void postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, KeyInfo key) {
    MSG m;
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    posted.push_back({m, key});
    wakeQueue();
}

// Reaches posted messages only; a pending quit, timers and paint requests live elsewhere and stay.
void removePosted(const std::function<bool(const MSG&)>& match) {
    std::erase_if(posted, [&](const Queued& q) { return match(q.msg); });
}

void wakeQueue() {
    // Without a dispatcher there is no loop asleep to wake, and the entry is found at the next
    // look.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
}

// Returns true with a message, or false once the stop condition holds or the deadline has passed.
// Both are tested after the look, so a message that is ready wins over them, and a deadline
// already past still gets one look.
bool waitMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax,
                 std::optional<Clock::time_point> deadline, const std::function<bool()>* stop) {
    // A wait has handled all the events that ended it: no second look then.
    bool justWaited = false;
    for (;;) {
        if (!justWaited) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        justWaited = false;
        if (take(msg, hwnd, filterMin, filterMax, true)) {
            return true;
        }
        if (stop != nullptr && (*stop)()) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (deadline && now >= *deadline) {
            return false;
        }
        const bool wantsTimer =
            (filterMin == 0 && filterMax == 0) || (WM_TIMER >= filterMin && WM_TIMER <= filterMax);
        // Only a timer that this wait could take may wake it.
        Clock::time_point wake = Clock::time_point::max();
        if (wantsTimer) {
            wake = earliestTimer(hwnd).value_or(wake);
        }
        if (deadline) {
            // The sleep ends at whichever comes first, the timer or the deadline.
            wake = std::min(wake, *deadline);
        }
        if (wake != Clock::time_point::max()) {
            preciseWake().arm(wake);
        } else {
            // A time left over from an earlier wait would otherwise wake this one for nothing.
            preciseWake().disarm();
        }
        platform::dosfs::queueIdle();
        // Returning from here does not promise a message: the events may have posted none that
        // fits, so the loop looks again.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        justWaited = true;
    }
}

// Leaves the activation state alone; resetActivation clears that.
void resetQueue() {
    posted.clear();
    quitCode.reset();
    lastKey = {};
    modalHook = nullptr;
}

std::optional<int> pendingQuitCode() {
    return quitCode;
}

KeyInfo currentKeyInfo() {
    return lastKey;
}

// Only notes the report, the latest replacing any before it. The windows are told at the next
// look, outside the Qt handler that calls this.
void noteApplicationActive(bool now) {
    reportedActive = now;
    wakeQueue();
}

void setApplicationActiveNow(bool now) {
    reportedActive.reset();
    if (now == active) {
        return;
    }
    // Set before the windows are called, so a handler that asks applicationActive gets the new
    // state.
    active = now;
    for (HWND hwnd : allWindows()) {
        // Looked up one by one, since the handler of an earlier window may have destroyed this
        // one.
        Window* w = findWindow(hwnd);
        if (w != nullptr && w->kind != WindowKind::Control) {
            callWindow(*w, WM_ACTIVATEAPP, now ? TRUE : FALSE, 0);
        }
    }
}

bool applicationActive() {
    return active;
}

void resetActivation() {
    active = false;
    reportedActive.reset();
}

void callModalHook(HWND dialog) {
    if (modalHook) {
        // A copy: the hook may set another hook for a nested dialog.
        const ModalHook hook = modalHook;
        hook(dialog);
    }
}

void runModal(HWND dialog, const std::function<bool()>& done) {
    callModalHook(dialog);
    // The dialog's disappearance ends the loop as well, so a dialog destroyed without setting its
    // result does not leave the program stuck.
    const std::function<bool()> finished = [&] { return done() || !IsWindow(dialog); };
    MSG msg;
    while (!finished()) {
        // Takes messages for every window, so timers and painting elsewhere go on while the dialog
        // is up.
        if (!waitMessage(&msg, 0, 0, 0, std::nullopt, &finished)) {
            break;
        }
        if (msg.message == WM_QUIT) {
            // The outer loop must see it too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // Messages the dialog code has used, such as keyboard navigation, must not be dispatched a
        // second time.
        if (!IsDialogMessage(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
}

} // namespace platform::detail

using namespace platform::detail;

void platform::embed::runModalLoop(HWND dialog, const std::function<bool()>& done) {
    runModal(dialog, done);
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) {
        return FALSE;
    }
    // With neither deadline nor stop condition the wait ends only with a message, so msg is filled
    // in here.
    waitMessage(msg, hwnd, filterMin, filterMax, std::nullopt, nullptr);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    if (msg == nullptr) {
        return FALSE;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return take(msg, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) {
        return FALSE;
    }
    // Reads the key last taken, not the message passed in, so this must be called before another
    // key message is taken. Keys that produce no character have 0 here and post nothing.
    const KeyInfo key = currentKeyInfo();
    if (key.character == 0) {
        return FALSE;
    }
    postMessage(msg->hwnd, WM_CHAR, static_cast<BYTE>(key.character), msg->lParam);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (msg == nullptr) {
        return 0;
    }
    // A timer with a callback goes straight to it, whether or not its window exists.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, static_cast<UINT>(msg->wParam), msg->time);
        return 0;
    }
    Window* w = findWindow(msg->hwnd);
    if (w == nullptr) {
        return 0;
    }
    const LRESULT result = callWindow(*w, msg->message, msg->wParam, msg->lParam);
    if ((msg->message == WM_HSCROLL || msg->message == WM_VSCROLL) && msg->wParam == SB_ENDSCROLL) {
        // Looked up again because the handler may have destroyed the window.
        if (Window* after = findWindow(msg->hwnd)) {
            // The thumb shows what the program made of the scrolling.
            ScrollBarState& bar = msg->message == WM_HSCROLL ? after->hbar : after->vbar;
            if (bar.bar != nullptr && !bar.bar->isSliderDown()) {
                // Setting the value would otherwise emit the signals of a user's scrolling and
                // could start another round of scroll messages.
                const QSignalBlocker quiet(bar.bar);
                bar.bar->setValue(bar.pos);
                bar.bar->setSliderPosition(bar.pos);
            }
        }
    }
    return result;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Window 0 is accepted as a message for no window in particular; any other handle must exist.
    if (hwnd != 0 && findWindow(hwnd) == nullptr) {
        return FALSE;
    }
    postMessage(hwnd, message, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    // A second call before the quit is taken replaces the exit code, and only one WM_QUIT comes
    // out.
    quitCode = exitCode;
    wakeQueue();
}

DWORD GetTickCount() {
    using namespace std::chrono;
    // The cast keeps the low bits, so a 32-bit DWORD starts again at 0 after 2^32 ms, about 49.7
    // days. Compare ticks by unsigned subtraction, which stays right across that point.
    return static_cast<DWORD>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}
