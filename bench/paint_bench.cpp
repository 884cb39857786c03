// A full repaint of the main window's list: the whole client area invalid,
// then the WM_PAINT that UpdateWindow sends; and a page scroll of it. Every TextOut is recorded, so
// the benchmark also shows how many rows were drawn of the list's 1121 slots.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "app/mainwnd.h"
#include "app/startup.h"
#include "app/state.h"
#include "fixture.h"
#include "gbench.h"
#include "host/host.h"
#include "jobstore/joblist.h"
#include "res/resources.h"
#include "testing/testing.h"
#include "win/user.h"

namespace {

using vx::app::App;

std::size_t paintOnce() {
    platform::test::takeTextOutRecords();
    InvalidateRect(App.mainWindow, nullptr, TRUE);
    UpdateWindow(App.mainWindow);
    return platform::test::takeTextOutRecords().size();
}

void fullRepaint(benchmark::State& state, int scrollCode, int clientWidth, int clientHeight) {
    platform::test::resizeClient(App.mainWindow, clientWidth, clientHeight);
    platform::test::pumpFor(50);
    SendMessage(App.mainWindow, WM_VSCROLL, static_cast<WPARAM>(scrollCode), 0);
    platform::test::pumpFor(50);
    platform::test::startTextOutRecording();
    const std::size_t drawn = paintOnce();
    if (drawn == 0) {
        state.SkipWithError("UpdateWindow drew nothing");
        return;
    }
    for (auto _ : state) {
        InvalidateRect(App.mainWindow, nullptr, TRUE);
        UpdateWindow(App.mainWindow);
    }
    const auto records = platform::test::takeTextOutRecords();
    state.counters["textouts"] =
        static_cast<double>(records.size()) / static_cast<double>(state.iterations());
    state.counters["client_rows"] =
        App.view.lineHeight > 0 ? App.view.clientHeight / App.view.lineHeight : 0;
    state.counters["slots"] = vx::jobstore::JobList.lineCount + 1;
    state.counters["first_row"] = App.view.vScrollPos;
    platform::test::pumpFor(20);
}

// A page down and a page up in turn, as the keys or a click beside the
// thumb give them: the pixels that stay are moved, the rows uncovered are
// painted at once (every row, for a whole page).
void pageScroll(benchmark::State& state, int clientWidth, int clientHeight) {
    platform::test::resizeClient(App.mainWindow, clientWidth, clientHeight);
    platform::test::pumpFor(50);
    SendMessage(App.mainWindow, WM_VSCROLL, static_cast<WPARAM>(SB_TOP), 0);
    platform::test::pumpFor(50);
    platform::test::startTextOutRecording();
    bool down = false;
    for (auto _ : state) {
        down = !down;
        SendMessage(App.mainWindow, WM_VSCROLL, static_cast<WPARAM>(down ? SB_PAGEDOWN : SB_PAGEUP),
                    0);
    }
    const auto records = platform::test::takeTextOutRecords();
    if (records.empty()) {
        state.SkipWithError("the page scroll drew nothing");
    }
    state.counters["textouts"] =
        static_cast<double>(records.size()) / static_cast<double>(state.iterations());
    platform::test::pumpFor(20);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    const auto home = vxbench::makeHome("P1120");
    vxbench::removeAtExit(home);
    vxbench::fillJobFolder(vxbench::driveFolder(home, "P1120"), 120, 1000, 0);

    constexpr auto us = benchmark::kMicrosecond;
    vxbench::timed(benchmark::RegisterBenchmark("fullRepaint/top", fullRepaint, SB_TOP, 640, 480),
                   us);
    vxbench::timed(
        benchmark::RegisterBenchmark("fullRepaint/bottom", fullRepaint, SB_BOTTOM, 640, 480), us);
    vxbench::timed(
        benchmark::RegisterBenchmark("fullRepaint/top_1280x1024", fullRepaint, SB_TOP, 1280, 1024),
        us);

    vxbench::timed(benchmark::RegisterBenchmark("pageScroll/640x480", pageScroll, 640, 480), us);
    vxbench::timed(benchmark::RegisterBenchmark("pageScroll/1280x1024", pageScroll, 1280, 1024),
                   us);

    platform::startup(argc, argv);
    // As WinMain does: menus, dialogs and strings come from the resources.
    RegisterResources(1, vx::res::programResources());
    if (!vx::app::initApplication(1)) {
        return 1;
    }
    vx::app::initInstance(1, SW_SHOWNORMAL);
    platform::test::setApplicationActive(true);
    platform::test::pumpFor(300);
    if (vx::jobstore::JobList.lineCount != 1120) {
        // Activation has not listed the folder: list it as activation would.
        vx::jobstore::rebuild();
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vx::app::shutDown(App.mainWindow, true);
    platform::test::pumpFor(50);
    platform::shutdown();
    return 0;
}
