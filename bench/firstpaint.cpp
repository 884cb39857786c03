// Start to first painted window, in-process and offscreen. The caller puts
// the CLOCK_MONOTONIC time of its exec into VX_BENCH_T0_NS; the program then
// starts as the real one does (platform, instance lock, WinMain's set-up) and
// runs the same message loop until a message has drawn text into the main
// window. Prints one JSON line with the phases in milliseconds.
//   bench_firstpaint --prepare   makes a home with 120 jobs and 10 folders and
//                                prints its path (VESSARO_HOME for the runs)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "app/state.h"
#include "fixture.h"
#include "host/host.h"
#include "link/link.h"
#include "res/resources.h"
#include "testing/testing.h"
#include "win/user.h"

namespace {

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv) {
    const double mainMs = nowMs();
    if (argc > 1 && std::strcmp(argv[1], "--prepare") == 0) {
        const auto home = vxbench::makeHome("JOBS");
        vxbench::fillJobFolder(vxbench::driveFolder(home, "JOBS"), 120, 10, 0);
        std::printf("%s\n", home.c_str());
        return 0;
    }
    const char* t0 = std::getenv("VX_BENCH_T0_NS");
    const double execMs = t0 != nullptr ? std::strtod(t0, nullptr) / 1e6 : mainMs;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    platform::startup(argc, argv);
    const double startupMs = nowMs();
    if (!platform::claimInstance()) {
        std::fprintf(stderr, "another instance runs on this home\n");
        return 1;
    }
    platform::test::startTextOutRecording();
    vx::app::parseCommandLine(platform::arguments());
    // As WinMain does: menus, dialogs and strings come from the resources.
    RegisterResources(1, vx::res::programResources());
    if (!vx::app::initApplication(1)) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    vx::app::initInstance(1, SW_SHOWNORMAL);
    const double createdMs = nowMs();

    std::size_t textOuts = platform::test::takeTextOutRecords().size();
    MSG msg;
    while (textOuts == 0 && GetMessage(&msg, 0, 0, 0)) {
        if (vx::link::theLink.statusDialog != -1 &&
            IsDialogMessage(vx::link::theLink.statusDialog, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        textOuts = platform::test::takeTextOutRecords().size();
    }
    const double paintedMs = nowMs();

    std::printf("{\"exec_to_main_ms\": %.3f, \"main_to_platform_ms\": %.3f, "
                "\"platform_to_window_ms\": %.3f, \"window_to_painted_ms\": %.3f, "
                "\"total_ms\": %.3f, \"textouts\": %zu}\n",
                mainMs - execMs, startupMs - mainMs, createdMs - startupMs, paintedMs - createdMs,
                paintedMs - execMs, textOuts);
    std::fflush(stdout);
    // The figure ends with the first paint; tearing the window system down
    // is not part of it.
    std::_Exit(textOuts > 0 ? 0 : 1);
}
