// Rebuilding the job list from the job folder, as every activation of the
// application does: a job pass over *.vxo and a folder pass over *.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

#include "app/state.h"
#include "fixture.h"
#include "jobstore/joblist.h"
#include "res/ids.h"
#include "win/dos.h"
#include "win/host.h"
#include "win/user.h"

namespace {

using vx::jobstore::JobList;

// The list holds a line per job file and per sub-folder; other files never
// show. A count that differs means the benchmark timed the wrong work.
void rebuildFolder(benchmark::State& state, const char* dosFolder, int expectedLines) {
    if (_chdir(dosFolder) != 0) {
        state.SkipWithError("cannot enter the job folder");
        return;
    }
    vx::jobstore::rebuild();
    if (JobList.lineCount != expectedLines) {
        state.SkipWithError(("rebuild listed " + std::to_string(JobList.lineCount) +
                             " lines instead of " + std::to_string(expectedLines))
                                .c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(vx::jobstore::rebuild());
    }
    state.counters["lines"] = JobList.lineCount;
    vx::jobstore::clear();
}

BENCHMARK_CAPTURE(rebuildFolder, jobs120_folders1000, "C:\\R1000", 1120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(rebuildFolder, jobs120_files20000, "C:\\R20000", 120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    const auto home = vxbench::makeHome("R1000");
    vxbench::removeAtExit(home);
    vxbench::fillJobFolder(vxbench::driveFolder(home, "R1000"), 120, 1000, 0);
    vxbench::fillJobFolder(vxbench::driveFolder(home, "R20000"), 120, 0, 20000);

    platform::startup(argc, argv);
    // Folder lines carry the label that start-up keeps loaded.
    static char label[80];
    LoadString(vx::app::appInstance, vx::res::IDS_FOLDER_LABEL, label, sizeof label);
    vx::app::folderLabel = label;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vx::app::folderLabel = nullptr;
    platform::shutdown();
    return 0;
}
